#include "ui/editor/drawing_layer.h"

#include "platform/image/stroke_drawing.h"
#include "platform/system/cancellable_task.h"
#include "platform/system/worker.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tovalen {

namespace {

constexpr qint64 kMaxImageBytes = qint64(64) << 20;
constexpr int kTile = 64;  // pixels

}  // namespace

std::optional<double> DrawingPaint::paintedWidth(const DrawingStroke& stroke, double scale) {
  const double w = (stroke.tool == DrawingTool::eraser ? kEraserWidthFactor * stroke.lineWidth : stroke.lineWidth) * scale;
  if (!std::isfinite(w) || w <= 0) return std::nullopt;
  return std::min(w, kMaxWidth);
}

QColor DrawingPaint::paintedColour(const DrawingStroke& stroke) {
  const auto unit = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
  const RGBColor& c = stroke.color;
  const double opacity = unit(c.a) * (stroke.tool == DrawingTool::marker ? kMarkerOpacity : 1.0);
  QColor out = QColor::fromRgbF(float(unit(c.r)), float(unit(c.g)), float(unit(c.b)), 1.0f);
  out.setAlphaF(float(opacity));
  return out;
}

QList<QPointF> DrawingPaint::picturePoints(const DrawingStroke& stroke, const QSizeF& picture) {
  QList<QPointF> out;
  out.reserve(stroke.points.size());
  for (const DrawingPointValues& v : stroke.points) {
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
    out.append(QPointF(v[0] * picture.width(), v[1] * picture.height()));
  }
  return out;
}

void DrawingPaint::paintStroke(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture, double scale) {
  const std::optional<double> width = paintedWidth(stroke, scale);
  if (!width) return;
  const QList<QPointF> points = picturePoints(stroke, picture);
  const bool eraser = stroke.tool == DrawingTool::eraser;
  image::drawStroke(p, {points.constData(), size_t(points.size())}, *width,
                    eraser ? QColor(Qt::white) : paintedColour(stroke),
                    eraser ? image::StrokeBlend::clear : image::StrokeBlend::paint);
}

// --- The kept image ---------------------------------------------------------------------------------

namespace {

// One drawn image of a layer, with the tiles of it that hold painted pixels.
struct LayerPixels {
  QImage image;
  std::vector<uint8_t> used;  // a tile's flag, row by row of tiles
  QList<QRect> painted;       // the used tiles joined into runs along each row of tiles, in pixels
};

// What one drawing is to paint: STROKES from FROM on, over BASE when FROM > 0 (which shows those
// before), else into a new transparent image of PIXELS at RATIO; one pixel of the frame spans
// SCALE points of PICTURE.
struct LayerOrder {
  QList<DrawingStroke> strokes;
  qsizetype from = 0;
  QSizeF picture;
  double scale = 1;
  double ratio = 1;
  QSize pixels;
  LayerPixels base;
};

// The device pixels of an image at RATIO that STROKE can touch.
QRect strokeArea(const DrawingStroke& stroke, const QSizeF& picture, double scale, double ratio) {
  const std::optional<double> width = DrawingPaint::paintedWidth(stroke, scale);
  if (!width) return {};
  QList<QPointF> points = DrawingPaint::picturePoints(stroke, picture);
  for (QPointF& q : points) q *= ratio;
  const QRectF bounds = image::strokeBounds({points.constData(), size_t(points.size())}, *width * ratio);
  // Far beyond any picture: only its intersection with the image matters.
  const QRectF limit(-1, -1, 1e9, 1e9);
  return (bounds & limit).toAlignedRect();
}

// An estimate of what painting STROKE into an image of PIXELS at RATIO costs one thread, in
// nanoseconds of a common processor: per segment the rows it crosses, the pixels along its edges
// and those it covers wholly (from its length and its width in device pixels), then the stroke's
// mask laid down over the tiles it touches.
double strokeWork(const DrawingStroke& stroke, const QSizeF& picture, double scale, double ratio, const QSize& pixels) {
  const std::optional<double> width = DrawingPaint::paintedWidth(stroke, scale);
  if (!width) return 0;
  const double w = *width * ratio + 2;
  const double longest = 2.0 * (pixels.width() + pixels.height());  // a segment's reach within the image
  double work = 0, tiles = 0;
  std::optional<QPointF> last;
  for (const DrawingPointValues& v : stroke.points) {
    if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
    const QPointF q(v[0] * picture.width() * ratio, v[1] * picture.height() * ratio);
    if (last) {
      const double dy = std::min(std::abs(q.y() - last->y()), longest);
      const double length = std::min(std::abs(q.x() - last->x()) + dy, longest);
      work += 40 * (dy + w) + 30 * (length + w) + length * w / 16;
      tiles += (length + w + kTile) * (w + kTile);
    }
    last = q;
  }
  const QRect area = strokeArea(stroke, picture, scale, ratio) & QRect(QPoint(0, 0), pixels);
  return work + 3 * std::min(tiles + w * w, double(area.width()) * area.height());
}

double orderWork(const LayerOrder& order) {
  // A new image is cleared first.
  double work = order.from == 0 ? double(order.pixels.width()) * order.pixels.height() / 4 : 0;
  for (qsizetype i = order.from; i < order.strokes.size() && work <= DrawingLayerImage::kWorkAtOnce; ++i)
    work += strokeWork(order.strokes[i], order.picture, order.scale, order.ratio, order.pixels);
  return work;
}

// Marks the tiles of IN that lie within AREA (pixels) as used or not, and joins the used tiles
// into runs along each row of tiles: a repaint draws those alone and spends nothing on the empty
// rest of the picture.
void markTiles(LayerPixels& in, const QRect& area) {
  const int w = in.image.width(), h = in.image.height();
  const int across = (w + kTile - 1) / kTile, down = (h + kTile - 1) / kTile;
  in.used.resize(size_t(across) * size_t(down));
  const QRect within = area & in.image.rect();
  if (!within.isEmpty()) {
    for (int ty = within.top() / kTile; ty <= within.bottom() / kTile; ++ty) {
      const int y0 = ty * kTile, rows = std::min(kTile, h - y0);
      for (int tx = within.left() / kTile; tx <= within.right() / kTile; ++tx) {
        const int x0 = tx * kTile, cols = std::min(kTile, w - x0);
        bool used = false;
        for (int y = y0; y < y0 + rows && !used; ++y) {
          const auto* line = reinterpret_cast<const QRgb*>(in.image.constScanLine(y)) + x0;
          used = std::any_of(line, line + cols, [](QRgb px) { return px != 0; });
        }
        in.used[size_t(ty) * across + tx] = used;
      }
    }
  }
  in.painted.clear();
  for (int ty = 0; ty < down; ++ty) {
    const int rows = std::min(kTile, h - ty * kTile);
    for (int tx = 0; tx < across;) {
      if (!in.used[size_t(ty) * across + tx]) {
        ++tx;
        continue;
      }
      int run = tx;
      while (run < across && in.used[size_t(ty) * across + run]) ++run;
      in.painted.append(QRect(tx * kTile, ty * kTile, std::min(run * kTile, w) - tx * kTile, rows));
      tx = run;
    }
  }
}

// Paints ORDER's strokes, stopping early (with nothing worth showing) once TOKEN is cancelled.
LayerPixels drawLayer(LayerOrder order, const CancelToken* token) {
  LayerPixels out = std::move(order.base);
  if (order.from == 0) {
    out = LayerPixels();
    if (order.pixels.isEmpty()) return out;
    out.image = QImage(order.pixels, QImage::Format_ARGB32_Premultiplied);
    if (out.image.isNull()) return out;
    out.image.setDevicePixelRatio(order.ratio);
    out.image.fill(Qt::transparent);
  }
  if (out.image.isNull()) return out;
  QRect touched;
  QPainter p(&out.image);
  for (qsizetype i = order.from; i < order.strokes.size(); ++i) {
    if (token && token->isCancelled()) return {};
    DrawingPaint::paintStroke(p, order.strokes[i], order.picture, order.scale);
    touched |= strokeArea(order.strokes[i], order.picture, order.scale, order.ratio);
  }
  p.end();
  markTiles(out, touched);
  return out;
}

}  // namespace

struct DrawingLayerImage::State {
  // The image shown and what it shows.
  QList<DrawingStroke> strokes;
  QSizeF picture;
  double scale = 0;
  double dpr = 0;
  LayerPixels shown;
  // The image being drawn on another thread, if any: what it will show, and which drawing it is.
  bool pending = false;
  QList<DrawingStroke> wantedStrokes;
  QSizeF wantedPicture;
  double wantedScale = 0;
  double wantedDpr = 0;
  uint64_t generation = 0;
  CancelToken token;
  int draws = 0;
  std::function<void()> landed;
  Start start;

  ~State() { token.cancel(); }

  // Lets go of the drawing under way, if any: its result will not be shown.
  void dropPending() {
    ++generation;
    if (!pending) return;
    pending = false;
    token.cancel();
    token = CancelToken();
    wantedStrokes.clear();
  }

  void show(LayerPixels pixels, const QList<DrawingStroke>& s, const QSizeF& p, double k, double d) {
    shown = std::move(pixels);
    strokes = s;
    picture = p;
    scale = k;
    dpr = d;
  }

  // The drawing numbered GENERATION arrived with PIXELS.
  void land(uint64_t drawing, LayerPixels pixels) {
    if (!pending || drawing != generation) return;
    pending = false;
    show(std::move(pixels), wantedStrokes, wantedPicture, wantedScale, wantedDpr);
    wantedStrokes.clear();
    if (landed) landed();
  }
};

namespace {

// The same strokes: the same shared list, or lists equal stroke by stroke.
bool sameStrokes(const QList<DrawingStroke>& a, const QList<DrawingStroke>& b) {
  return a.constData() == b.constData() ? a.size() == b.size() : a == b;
}

}  // namespace

DrawingLayerImage::DrawingLayerImage(std::function<void()> landed, Start start) : state_(std::make_shared<State>()) {
  state_->landed = std::move(landed);
  state_->start = start ? std::move(start) : Start([](std::function<void()> task) { startInPool(nullptr, std::move(task)); });
}

DrawingLayerImage::~DrawingLayerImage() = default;
DrawingLayerImage::DrawingLayerImage(DrawingLayerImage&&) noexcept = default;
DrawingLayerImage& DrawingLayerImage::operator=(DrawingLayerImage&&) noexcept = default;

int DrawingLayerImage::draws() const { return state_->draws; }

bool DrawingLayerImage::drawing() const { return state_->pending; }

const QImage& DrawingLayerImage::imageAtAnyRatio(const QList<DrawingStroke>& strokes, const QSizeF& picture,
                                                 double scale, double dpr) {
  const State& s = *state_;
  if (!s.shown.image.isNull() && s.picture == picture && s.scale == scale && sameStrokes(s.strokes, strokes))
    return s.shown.image;
  return image(strokes, picture, scale, dpr);
}

const QImage& DrawingLayerImage::image(const QList<DrawingStroke>& strokes, const QSizeF& picture, double scale,
                                       double dpr) {
  State& s = *state_;
  if (s.pending && s.wantedPicture == picture && s.wantedScale == scale && s.wantedDpr == dpr &&
      sameStrokes(s.wantedStrokes, strokes))
    return s.shown.image;
  const bool hasShown = !s.shown.image.isNull() || s.dpr > 0;
  if (hasShown && s.picture == picture && s.scale == scale && s.dpr == dpr && sameStrokes(s.strokes, strokes)) {
    s.dropPending();
    return s.shown.image;
  }
  s.dropPending();
  ++s.draws;
  LayerOrder order;
  order.strokes = strokes;
  order.picture = picture;
  order.scale = scale;
  // Strokes added after those the image shows, at its size, scale and ratio (a stroke committed
  // beside a long one): only they are painted, over it, as a fresh image paints them after the
  // others.
  const bool added = !s.shown.image.isNull() && s.picture == picture && s.scale == scale && s.dpr == dpr &&
                     strokes.size() > s.strokes.size() && std::equal(s.strokes.cbegin(), s.strokes.cend(), strokes.cbegin());
  if (added) {
    order.from = s.strokes.size();
    order.ratio = s.shown.image.devicePixelRatio();
    order.pixels = s.shown.image.size();
  } else {
    double ratio = dpr > 0 ? dpr : 1.0;
    const double points = std::max(0.0, picture.width()) * std::max(0.0, picture.height());
    if (points * ratio * ratio * 4 > double(kMaxImageBytes)) ratio = std::sqrt(double(kMaxImageBytes) / 4 / std::max(points, 1.0));
    order.ratio = ratio;
    order.pixels = QSize(int(std::ceil(picture.width() * ratio)), int(std::ceil(picture.height() * ratio)));
  }
  if (orderWork(order) <= kWorkAtOnce) {
    // Painted in place: the image shown is handed over, not copied.
    if (added) order.base = std::move(s.shown);
    s.show(drawLayer(std::move(order), nullptr), strokes, picture, scale, dpr);
    return s.shown.image;
  }
  if (added) order.base = s.shown;  // shared: the drawing paints into a copy of its own
  s.pending = true;
  s.wantedStrokes = strokes;
  s.wantedPicture = picture;
  s.wantedScale = scale;
  s.wantedDpr = dpr;
  const uint64_t drawing = s.generation;
  std::weak_ptr<State> weak = state_;
  s.start([weak, drawing, token = s.token, order = std::move(order)]() mutable {
    if (token.isCancelled()) return;
    auto pixels = std::make_shared<LayerPixels>(drawLayer(std::move(order), &token));
    if (token.isCancelled()) return;
    postToMainThread([weak, drawing, pixels] {
      if (const std::shared_ptr<State> state = weak.lock()) state->land(drawing, std::move(*pixels));
    });
  });
  return s.shown.image;
}

void DrawingLayerImage::paint(QPainter& p, const QRectF& picture) const {
  const State& s = *state_;
  if (s.shown.image.isNull()) return;
  if (s.picture != picture.size()) {
    p.drawImage(picture, s.shown.image);
    return;
  }
  const double ratio = s.shown.image.devicePixelRatio();
  for (const QRect& r : s.shown.painted) {
    const QRectF target(picture.topLeft() + QPointF(r.x(), r.y()) / ratio, QSizeF(r.size()) / ratio);
    p.drawImage(target, s.shown.image, QRectF(r));
  }
}

bool DrawingLayerImage::hits(const QPointF& p, const QSizeF& picture, double radius) const {
  const State& s = *state_;
  const QImage& image = s.shown.image;
  if (image.isNull() || picture.isEmpty()) return false;
  // Pixels of the image per point of PICTURE, across and down.
  const double rx = image.width() / picture.width(), ry = image.height() / picture.height();
  const double ratio = s.picture == picture ? image.devicePixelRatio() : std::min(rx, ry);
  const QPointF c = s.picture == picture ? p * ratio : QPointF(p.x() * rx, p.y() * ry);
  const double r = radius * ratio;
  const int x0 = std::max(0, int(std::floor(c.x() - r))), x1 = std::min(image.width() - 1, int(std::ceil(c.x() + r)));
  const int y0 = std::max(0, int(std::floor(c.y() - r))), y1 = std::min(image.height() - 1, int(std::ceil(c.y() + r)));
  for (int y = y0; y <= y1; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = x0; x <= x1; ++x) {
      const double dx = x + 0.5 - c.x(), dy = y + 0.5 - c.y();
      if (dx * dx + dy * dy <= r * r && qAlpha(line[x]) > 8) return true;
    }
  }
  return false;
}

// --- The stroke in progress ---------------------------------------------------------------------------

GrowingStrokePaint::GrowingStrokePaint() = default;
GrowingStrokePaint::~GrowingStrokePaint() = default;

std::optional<QUuid> GrowingStrokePaint::strokeID() const {
  return growing_ ? std::optional<QUuid>(stroke_.id) : std::nullopt;
}

void GrowingStrokePaint::clear() {
  growing_.reset();
  entries_ = 0;
}

bool GrowingStrokePaint::holds(const DrawingStroke& stroke) const {
  return growing_ && stroke.id == stroke_.id && stroke.tool == stroke_.tool && stroke.color == stroke_.color &&
         stroke.lineWidth == stroke_.lineWidth && stroke.points.size() >= entries_ &&
         (entries_ == 0 || stroke.points[entries_ - 1] == lastEntry_);
}

bool GrowingStrokePaint::paintAgain(QPainter& p, const DrawingStroke& stroke) const {
  if (!holds(stroke) || stroke.points.size() != entries_ || p.deviceTransform() != growing_->toDevice()) return false;
  growing_->paint(p);
  return true;
}

void GrowingStrokePaint::paint(QPainter& p, const DrawingStroke& stroke, const QSizeF& picture, double scale,
                               const QRect& area) {
  const std::optional<double> width = DrawingPaint::paintedWidth(stroke, scale);
  if (!width) {
    clear();
    return;
  }
  if (!holds(stroke) || picture != picture_ || scale != scale_ || p.deviceTransform() != growing_->toDevice() ||
      area != growing_->area()) {
    const bool eraser = stroke.tool == DrawingTool::eraser;
    const QColor colour = eraser ? QColor(Qt::white) : DrawingPaint::paintedColour(stroke);
    growing_ = std::make_unique<image::GrowingStroke>(p.deviceTransform(), area, *width, colour,
                                                      eraser ? image::StrokeBlend::clear : image::StrokeBlend::paint);
    stroke_ = DrawingStroke(stroke.id, stroke.tool, stroke.color, stroke.lineWidth, {});
    picture_ = picture;
    scale_ = scale;
    entries_ = 0;
  }
  if (stroke.points.size() > entries_) {
    QList<QPointF> added;
    added.reserve(stroke.points.size() - entries_);
    for (qsizetype i = entries_; i < stroke.points.size(); ++i) {
      const DrawingPointValues& v = stroke.points[i];
      if (v.size() < 2 || !std::isfinite(v[0]) || !std::isfinite(v[1])) continue;
      added.append(QPointF(v[0] * picture.width(), v[1] * picture.height()));
    }
    growing_->extend({added.constData(), size_t(added.size())});
    entries_ = stroke.points.size();
    lastEntry_ = stroke.points.back();
  }
  growing_->paint(p);
}

}  // namespace tovalen
