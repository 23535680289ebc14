#include "platform/image/stroke_drawing.h"

#include "platform/image/work_pool.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace tovalen::image {

namespace {

// Half a pixel's diagonal: a pixel whose centre lies within r - this of the line lies wholly
// inside the stroke, one whose centre lies further than r + this wholly outside.
constexpr double kPixelReach = 0.70710678118654757;
// Points further out than this (device pixels) cannot be drawn; widths are held to 4 times it,
// which still covers every pixel a stroke of any width through such points can reach.
constexpr double kFarthest = 1099511627776.0;  // 2^40
// The mask is laid down in tiles of this many pixels a side; tiles nothing touched are skipped.
constexpr int kStrokeTile = 64;

std::atomic<int64_t> strokeSegments{0}, strokeRowSpans{0}, strokeEdgePixels{0};

// A closed interval of x; empty when lo > hi.
struct XSpan {
  double lo = 1;
  double hi = 0;
  bool empty() const { return lo > hi; }
  void unite(double l, double h) {
    if (empty()) {
      lo = l, hi = h;
    } else {
      lo = std::min(lo, l), hi = std::max(hi, h);
    }
  }
};

// The share of a pixel (a unit square centred at 0) on the side x.n <= s of a line whose unit
// normal n has components u >= v >= 0 in size, with 1 / u and 1 / 2uv: exact for a straight edge.
inline double pixelShare(double s, double u, double v, double inverseU, double inverse2uv) {
  const double outer = (u + v) / 2;
  if (s <= -outer) return 0;
  if (s >= outer) return 1;
  const double inner = (u - v) / 2;
  if (s < -inner) {
    const double t = s + outer;
    return t * t * inverse2uv;
  }
  if (s > inner) {
    const double t = outer - s;
    return 1 - t * t * inverse2uv;
  }
  return 0.5 + s * inverseU;
}

// The same for a normal N = (nx, ny) of any direction.
double pixelShareAlong(double s, double nx, double ny) {
  double u = std::abs(nx), v = std::abs(ny);
  if (u < v) std::swap(u, v);
  if (v < 1e-6) return std::clamp(0.5 + s / u, 0.0, 1.0);
  return pixelShare(s, u, v, 1 / u, 1 / (2 * u * v));
}

// One segment of a stroke in device pixels, with what its rows and pixels need worked out once.
struct StrokeSegment {
  QPointF a, b;
  double ux = 0, uy = 0;  // unit direction
  double length = 0;
  double turn = 0;  // sign of the turn into the next segment (0: straight on, or none)
  // The normal's components in size, larger first, and what pixelShare takes of them.
  double nu = 1, nv = 0, inverseNu = 1, inverse2uv = 0;
  double inverseUx = 0, inverseUy = 0;

  StrokeSegment() = default;
  StrokeSegment(const QPointF& from, const QPointF& to) : a(from), b(to) {
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    length = std::hypot(dx, dy);
    ux = dx / length, uy = dy / length;
    nu = std::max(std::abs(ux), std::abs(uy)), nv = std::min(std::abs(ux), std::abs(uy));
    inverseNu = 1 / nu;
    if (nv < 1e-6) nv = 0;  // straight along a row or a column: a ramp
    inverse2uv = nv > 0 ? 1 / (2 * nu * nv) : 0;
    if (ux != 0) inverseUx = 1 / ux;
    if (uy != 0) inverseUy = 1 / uy;
  }

  // The x where the row through Y lies within OUTER of the segment (O), and within INNER (IN).
  void rowSpans(double y, double outer, double inner, XSpan& o, XSpan& in) const {
    const double qa = y - a.y();
    // The caps: the row through each end's circle.
    const auto cap = [&](double q, double x) {
      if (std::abs(q) > outer) return;
      const double h = std::sqrt(outer * outer - q * q);
      o.unite(x - h, x + h);
      if (std::abs(q) > inner) return;
      const double k = std::sqrt(inner * inner - q * q);
      in.unite(x - k, x + k);
    };
    cap(qa, a.x());
    cap(y - b.y(), b.x());
    // Along: 0 <= (x - ax) ux + qa uy <= length; across: |(x - ax) uy - qa ux| <= R.
    double lo = -HUGE_VAL, hi = HUGE_VAL;
    if (ux != 0) {
      double x0 = -qa * uy * inverseUx, x1 = (length - qa * uy) * inverseUx;
      if (x0 > x1) std::swap(x0, x1);
      lo = x0, hi = x1;
    } else if (qa * uy < 0 || qa * uy > length) {
      return;
    }
    if (uy != 0) {
      const double centre = qa * ux * inverseUy, reach = std::abs(inverseUy);
      const double ol = std::max(lo, centre - outer * reach), oh = std::min(hi, centre + outer * reach);
      if (ol <= oh) o.unite(a.x() + ol, a.x() + oh);
      const double il = std::max(lo, centre - inner * reach), ih = std::min(hi, centre + inner * reach);
      if (inner > 0 && il <= ih) in.unite(a.x() + il, a.x() + ih);
    } else {
      // Along a row: the row is within R of it or not at all.
      if (std::abs(qa) <= outer) o.unite(a.x() + lo, a.x() + hi);
      if (std::abs(qa) <= inner) in.unite(a.x() + lo, a.x() + hi);
    }
  }
};

// How a segment covers one pixel: the share, whether the pixel is nearest to an end of the
// segment (where the caps of two segments meet in one circle), and on which side it lies.
struct PixelCover {
  double share = 0;
  int end = 0;      // -1 nearest to a, +1 to b, 0 to a point between
  double side = 0;  // > 0 left of the segment's direction, < 0 right
  double nx = 1, ny = 0;  // the edge's normal at the pixel, pointing out of the stroke
};

// The pixel centred at (X, Y) against the band of half-width R about the segment G: the band's
// far edge counts too where the stroke is thinner than a pixel.
PixelCover cover(const StrokeSegment& g, double x, double y, double r) {
  PixelCover c;
  const double qx = x - g.a.x(), qy = y - g.a.y();
  const double t = qx * g.ux + qy * g.uy;
  c.side = g.ux * qy - g.uy * qx;
  if (t > 0 && t < g.length) {
    // Beside the segment: the edge runs along it.
    const double d = std::abs(c.side);
    c.nx = c.side >= 0 ? -g.uy : g.uy, c.ny = c.side >= 0 ? g.ux : -g.ux;
    if (g.nv == 0) {
      c.share = std::clamp(0.5 + (r - d) * g.inverseNu, 0.0, 1.0) - std::clamp(0.5 + (-r - d) * g.inverseNu, 0.0, 1.0);
    } else {
      c.share = pixelShare(r - d, g.nu, g.nv, g.inverseNu, g.inverse2uv);
      if (r < kPixelReach) c.share -= pixelShare(-r - d, g.nu, g.nv, g.inverseNu, g.inverse2uv);
    }
    return c;
  }
  // Beyond an end: the edge is the cap's circle, taken along the line to its centre.
  c.end = t <= 0 ? -1 : 1;
  const QPointF& centre = t <= 0 ? g.a : g.b;
  const double ex = x - centre.x(), ey = y - centre.y();
  const double d = std::sqrt(ex * ex + ey * ey);
  if (d > 0) c.nx = ex / d, c.ny = ey / d;
  c.share = pixelShareAlong(r - d, c.nx, c.ny);
  if (r < kPixelReach) c.share -= pixelShareAlong(-r - d, c.nx, c.ny);
  return c;
}

// The first pixel from FLOOR on whose centre lies at or after V, and the last up to CEILING whose
// centre lies at or before V (in double until the value is known to fit an int).
int firstPixel(double v, int floor) { return int(std::max(double(floor), std::ceil(v - 0.5))); }
int lastPixel(double v, int ceiling) { return int(std::min(double(ceiling), std::floor(v - 0.5))); }

// Coverage as 0...255, as Qt's rasterizer turns an area into a coverage.
uint8_t coverageByte(double share) { return uint8_t(std::clamp(int(share * 256), 0, 255)); }

// The mask of one stroke over a rectangle of device pixels.
class StrokeMask {
 public:
  StrokeMask(const QRect& area, double r)
      : area_(area), r_(r),
        // Left as it comes: a tile is cleared when a segment first reaches it, so a long thin
        // stroke across a large area costs the tiles it crosses, not the whole rectangle.
        bytes_(static_cast<uint8_t*>(std::malloc(size_t(area.width()) * size_t(area.height())))),
        full_(size_t(area.height())),
        tilesAcross_((area.width() + kStrokeTile - 1) / kStrokeTile),
        touched_(size_t(tilesAcross_) * size_t((area.height() + kStrokeTile - 1) / kStrokeTile)) {}

  bool isNull() const { return !bytes_; }

  // Adds the segment from the last point to TO (the first point when there is none yet): the
  // turn of the segment before it into it is known from now on.
  void addPoint(const QPointF& to) {
    if (!hasPoint_) {
      last_ = to;
      hasPoint_ = true;
      return;
    }
    segments_.emplace_back(last_, to);
    last_ = to;
    if (segments_.size() < 2) return;
    StrokeSegment& before = segments_[segments_.size() - 2];
    const StrokeSegment& after = segments_.back();
    const double cross = before.ux * after.uy - before.uy * after.ux;
    before.turn = cross > 1e-12 ? 1 : cross < -1e-12 ? -1 : 0;
  }

  size_t segments() const { return segments_.size(); }

  // Lays segments FROM... into the mask, on the picture threads when there are many: each band of
  // rows is its own. A segment laid again once its turn into the next is known only gains where
  // the two meet (the coverage of a join is at least that of either segment), and a pixel keeps
  // its largest coverage: the mask is the one of laying every segment once, with its turn.
  void layFrom(size_t from) {
    if (from >= segments_.size()) return;
    strokeSegments.fetch_add(int64_t(segments_.size() - from), std::memory_order_relaxed);
    if (segments_.size() - from < 64) {
      layTileRows(0, tileRows(), from);
    } else {
      parallelFor(tileRows(), 1, [&](int begin, int end) { layTileRows(begin, end, from); });
    }
  }

  // Draws the mask in PREMULTIPLIED with P, whose device transform is the identity, tile by tile.
  void paint(QPainter& p, QRgb premultiplied) const {
    QImage strip(std::min(area_.width(), tilesAcross_ * kStrokeTile), kStrokeTile, QImage::Format_ARGB32_Premultiplied);
    if (strip.isNull()) return;
    for (int ty = 0; ty < tileRows(); ++ty) {
      const int y0 = ty * kStrokeTile, rows = std::min(kStrokeTile, area_.height() - y0);
      for (int tx = 0; tx < tilesAcross_;) {
        if (!touched_[size_t(ty) * tilesAcross_ + tx]) {
          ++tx;
          continue;
        }
        int run = tx;
        while (run < tilesAcross_ && touched_[size_t(ty) * tilesAcross_ + run]) ++run;
        const int x0 = tx * kStrokeTile, x1 = std::min(area_.width(), run * kStrokeTile);
        for (int y = 0; y < rows; ++y) {
          const uint8_t* m = bytes_.get() + size_t(y0 + y) * area_.width();
          auto* out = reinterpret_cast<QRgb*>(strip.scanLine(y));
          for (int x = x0; x < x1; ++x) {
            const uint a = m[x];
            // Premultiplied colour times coverage, as QPainter lays a solid colour at a coverage.
            if (a == 255) {
              out[x - x0] = premultiplied;
            } else if (a == 0) {
              out[x - x0] = 0;
            } else {
              uint rb = (premultiplied & 0xff00ff) * a;
              rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
              uint ag = ((premultiplied >> 8) & 0xff00ff) * a;
              ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
              out[x - x0] = ag | rb;
            }
          }
        }
        p.drawImage(QPointF(area_.left() + x0, area_.top() + y0), strip, QRectF(0, 0, x1 - x0, rows));
        tx = run;
      }
    }
  }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  // A run of the row's pixels known to be wholly covered (none at first).
  struct FullRun {
    int lo = std::numeric_limits<int>::max() / 2;
    int hi = std::numeric_limits<int>::min() / 2;
  };

  int tileRows() const { return (area_.height() + kStrokeTile - 1) / kStrokeTile; }

  // Lays segments FROM... into the rows of tile rows [BEGIN, END).
  void layTileRows(int begin, int end, size_t from) {
    const int top = area_.top() + begin * kStrokeTile;
    const int bottom = std::min(area_.bottom(), area_.top() + end * kStrokeTile - 1);
    int64_t rows = 0, edges = 0;
    for (size_t i = from; i < segments_.size(); ++i) lay(i, top, bottom, rows, edges);
    strokeRowSpans.fetch_add(rows, std::memory_order_relaxed);
    strokeEdgePixels.fetch_add(edges, std::memory_order_relaxed);
  }

  // Lays segment I into rows TOP...BOTTOM of the mask (device rows).
  void lay(size_t i, int top, int bottom, int64_t& rows, int64_t& edges) {
    const StrokeSegment& g = segments_[i];
    const StrokeSegment* next = i + 1 < segments_.size() ? &segments_[i + 1] : nullptr;
    const double outer = r_ + kPixelReach, inner = r_ - kPixelReach;
    const double yMin = std::min(g.a.y(), g.b.y()) - outer, yMax = std::max(g.a.y(), g.b.y()) + outer;
    // Rows whose centre y + 0.5 lies in [yMin, yMax].
    const int y0 = firstPixel(yMin, top), y1 = lastPixel(yMax, bottom);
    const int left = area_.left(), right = area_.right();
    for (int y = y0; y <= y1; ++y) {
      FullRun& full = full_[size_t(y - area_.top())];
      if (full.lo <= left && full.hi >= right) continue;
      ++rows;
      const double yc = y + 0.5;
      XSpan o, in;
      g.rowSpans(yc, outer, inner, o, in);
      if (o.empty()) continue;
      const int x0 = firstPixel(o.lo, left), x1 = lastPixel(o.hi, right);
      if (x0 > x1) continue;
      int i0 = x1 + 1, i1 = x1;
      if (!in.empty()) {
        i0 = firstPixel(in.lo, x0);
        i1 = lastPixel(in.hi, x1);
        if (i0 > i1) i0 = x1 + 1, i1 = x1;
      }
      touch(y, x0, x1);
      uint8_t* row = bytes_.get() + size_t(y - area_.top()) * area_.width() - left;
      const auto edge = [&](int from, int to) {
        for (int x = from; x <= to; ++x) {
          if (x >= full.lo && x <= full.hi) {
            x = full.hi;
            continue;
          }
          if (row[x] == 255) continue;
          ++edges;
          const uint8_t c = coverageByte(share(g, next, x + 0.5, yc));
          if (c > row[x]) row[x] = c;
        }
      };
      edge(x0, std::min(x1, i0 - 1));
      if (i0 <= i1) {
        // Wholly covered: only what the row's full run does not hold yet is written.
        if (i1 < full.lo - 1 || i0 > full.hi + 1) {
          std::memset(row + i0, 255, size_t(i1 - i0 + 1));
          if (i1 - i0 > full.hi - full.lo) full = {i0, i1};
        } else {
          if (i0 < full.lo) std::memset(row + i0, 255, size_t(full.lo - i0));
          if (i1 > full.hi) std::memset(row + full.hi + 1, 255, size_t(i1 - full.hi));
          full = {std::min(i0, full.lo), std::max(i1, full.hi)};
        }
      }
      edge(std::max(x0, i1 + 1), x1);
    }
  }

  // The coverage of the pixel centred at (X, Y) by segment G and the inner corner it makes with
  // NEXT: where the pixel is nearest to points between the ends of both, on the side the stroke
  // turns to, their two edges pass by it and together cover more than either alone. How much
  // the two shares overlap follows from the angle between the edges: wholly where they run the
  // same way (a gentle turn), by the product of the shares where they cross at a right angle,
  // not at all where they face each other (a pen turning back on its track). Elsewhere a pixel
  // takes the larger of the shares its segments give (the caps of two segments meeting at a
  // point are one circle).
  double share(const StrokeSegment& g, const StrokeSegment* next, double x, double y) const {
    const PixelCover c = cover(g, x, y, r_);
    if (!next || g.turn == 0 || c.end != 0 || c.share >= 1 || c.side * g.turn <= 0) return c.share;
    // Beside NEXT, on the same side (both cheap to tell before its share is worked out).
    const double qx = x - next->a.x(), qy = y - next->a.y();
    const double along = qx * next->ux + qy * next->uy;
    if ((next->ux * qy - next->uy * qx) * g.turn <= 0 || along <= 0 || along >= next->length) return c.share;
    const PixelCover n = cover(*next, x, y, r_);
    const double a = c.share, b = n.share;
    const double cosine = c.nx * n.nx + c.ny * n.ny;
    const double overlap = cosine >= 0 ? a * b + (std::min(a, b) - a * b) * cosine
                                       : a * b - (a * b - std::max(0.0, a + b - 1)) * -cosine;
    return std::clamp(a + b - overlap, 0.0, 1.0);
  }

  // Marks the tiles that row Y's pixels X0...X1 lie in as touched, clearing those touched first.
  void touch(int y, int x0, int x1) {
    const int ty = (y - area_.top()) / kStrokeTile;
    const int a = (x0 - area_.left()) / kStrokeTile, b = (x1 - area_.left()) / kStrokeTile;
    for (int tx = a; tx <= b; ++tx) {
      uint8_t& touched = touched_[size_t(ty) * tilesAcross_ + tx];
      if (touched) continue;
      touched = 1;
      const int width = std::min(kStrokeTile, area_.width() - tx * kStrokeTile);
      const int rows = std::min(kStrokeTile, area_.height() - ty * kStrokeTile);
      for (int r = 0; r < rows; ++r)
        std::memset(bytes_.get() + size_t(ty * kStrokeTile + r) * area_.width() + tx * kStrokeTile, 0, size_t(width));
    }
  }

  QRect area_;
  std::vector<StrokeSegment> segments_;
  QPointF last_;
  bool hasPoint_ = false;
  double r_;
  std::unique_ptr<uint8_t, Free> bytes_;
  std::vector<FullRun> full_;
  int tilesAcross_;
  std::vector<uint8_t> touched_;
};

bool drawable(const QPointF& p) {
  return std::isfinite(p.x()) && std::isfinite(p.y()) && std::abs(p.x()) <= kFarthest && std::abs(p.y()) <= kFarthest;
}

// The pixels of R that lie in AREA.
QRect aligned(const QRectF& r, const QRect& area) {
  const QRectF in = r & QRectF(area);
  return in.isEmpty() ? QRect() : in.toAlignedRect() & area;
}

// The device pixels P may draw on: its clip, its device's rectangle.
QRect deviceArea(QPainter& p) {
  QRect area;
  QPaintDevice* device = p.device();
  if (QPaintEngine* engine = p.paintEngine(); engine && !engine->systemClip().isEmpty()) {
    area = engine->systemClip().boundingRect();
  } else if (device && device->devType() == QInternal::Image) {
    area = static_cast<QImage*>(device)->rect();
  } else if (device) {
    const double ratio = device->devicePixelRatioF();
    area = QRect(0, 0, int(std::ceil(device->width() * ratio)), int(std::ceil(device->height() * ratio)));
  }
  if (p.hasClipping()) area &= aligned(p.deviceTransform().mapRect(p.clipBoundingRect()), area);
  return area;
}

// A dot: a small disc, which QPainter fills as it always has.
void drawDot(QPainter& p, const QPointF& at, double width, const QColor& colour, StrokeBlend blend) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setCompositionMode(blend == StrokeBlend::clear ? QPainter::CompositionMode_Clear
                                                   : QPainter::CompositionMode_SourceOver);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(at, width / 2, width / 2);
  p.restore();
}

// Half the width of a line WIDTH wide in device pixels: one device pixel wide at least, as
// QPainter draws a hairline.
double deviceRadius(const QTransform& toDevice, double width) {
  const double scale = std::sqrt(std::abs(toDevice.determinant()));
  return std::clamp(width * scale / 2, 0.5, 4 * kFarthest);
}

// Lays MASK down with P in COLOUR, or clears what it covers.
void layDown(QPainter& p, const StrokeMask& mask, const QColor& colour, StrokeBlend blend) {
  p.save();
  p.resetTransform();
  p.setWorldTransform(p.deviceTransform().inverted());
  p.setCompositionMode(blend == StrokeBlend::clear ? QPainter::CompositionMode_DestinationOut
                                                   : QPainter::CompositionMode_SourceOver);
  // The colour premultiplied at 16 bits, as QPainter takes a pen's colour.
  mask.paint(p, blend == StrokeBlend::clear ? qRgba(0, 0, 0, 255) : qPremultiply(colour.rgba64()).toArgb32());
  p.restore();
}

}  // namespace

QRectF strokeBounds(std::span<const QPointF> points, double width) {
  if (points.empty()) return {};
  double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
  for (const QPointF& q : points) {
    x0 = std::min(x0, q.x()), x1 = std::max(x1, q.x());
    y0 = std::min(y0, q.y()), y1 = std::max(y1, q.y());
  }
  // Half the width, at least the half pixel of a hairline, and antialiasing's pixel beyond it.
  const double m = std::max(std::isfinite(width) ? width / 2 : 0.0, 0.5) + 2;
  return QRectF(QPointF(x0 - m, y0 - m), QPointF(x1 + m, y1 + m));
}

void drawStroke(QPainter& p, std::span<const QPointF> points, double width, const QColor& colour, StrokeBlend blend) {
  if (points.empty() || std::isnan(width)) return;
  if (points.size() == 1) return drawDot(p, points.front(), width, colour, blend);
  const QTransform toDevice = p.deviceTransform();
  const double r = deviceRadius(toDevice, width);
  std::vector<QPointF> device;
  device.reserve(points.size());
  for (const QPointF& q : points) {
    const QPointF d = toDevice.map(q);
    if (drawable(d) && (device.empty() || device.back() != d)) device.push_back(d);
  }
  if (device.size() < 2) return;  // every point the same: no line, as QPainter draws none
  const QRect area = aligned(strokeBounds(device, 2 * r), deviceArea(p));
  if (area.isEmpty()) return;
  StrokeMask mask(area, r);
  if (mask.isNull()) return;
  for (const QPointF& d : device) mask.addPoint(d);
  mask.layFrom(0);
  layDown(p, mask, colour, blend);
}

// --- GrowingStroke -------------------------------------------------------------------------------

struct GrowingStroke::Mask {
  StrokeMask mask;
  Mask(const QRect& area, double r) : mask(area, r) {}
};

GrowingStroke::GrowingStroke(const QTransform& toDevice, const QRect& area, double width, const QColor& colour,
                             StrokeBlend blend)
    : toDevice_(toDevice), area_(area), width_(width), colour_(colour), blend_(blend) {
  if (!std::isnan(width) && !area.isEmpty()) {
    mask_ = std::make_unique<Mask>(area, deviceRadius(toDevice, width));
    if (mask_->mask.isNull()) mask_.reset();
  }
}

GrowingStroke::~GrowingStroke() = default;

void GrowingStroke::extend(std::span<const QPointF> points) {
  if (points.empty()) return;
  if (added_ == 0) first_ = points.front();
  added_ += points.size();
  if (!mask_) return;
  StrokeMask& mask = mask_->mask;
  const size_t before = mask.segments();
  for (const QPointF& q : points) {
    const QPointF d = toDevice_.map(q);
    if (!drawable(d) || (devicePoints_ > 0 && d == last_)) continue;
    mask.addPoint(d);
    last_ = d;
    ++devicePoints_;
  }
  // The segment that was last is laid again: its turn into the first new one is known only now.
  if (mask.segments() > before) mask.layFrom(before > 0 ? before - 1 : 0);
}

void GrowingStroke::paint(QPainter& p) const {
  if (added_ == 0 || std::isnan(width_)) return;
  if (added_ == 1) return drawDot(p, first_, width_, colour_, blend_);
  if (mask_ && mask_->mask.segments() > 0) layDown(p, mask_->mask, colour_, blend_);
}

StrokeWork strokeWork() {
  return {strokeSegments.load(std::memory_order_relaxed), strokeRowSpans.load(std::memory_order_relaxed),
          strokeEdgePixels.load(std::memory_order_relaxed)};
}

}  // namespace tovalen::image
