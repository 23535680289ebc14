#include "platform/image/stroke_drawing.h"

#include "platform/image/work_pool.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tovalen::image {

namespace {

// Half a pixel's diagonal: a pixel whose centre lies within r - this of the line lies wholly
// inside the stroke, one whose centre lies further than r + this wholly outside.
constexpr double kPixelReach = 0.70710678118654757;
// Points further out than this (device pixels) cannot be drawn; widths are held to 4 times it,
// which still covers every pixel a stroke of any width through such points can reach.
constexpr double kFarthest = 1099511627776.0;  // 2^40
// The mask is kept in tiles of this many pixels across and down, made where a segment reaches:
// wide and low, so that a row's pixels mostly lie in one tile, while a slanted line leaves each
// tile it crosses within a few rows.
constexpr int kTileWidth = 64, kTileHeight = 4;

std::atomic<int64_t> strokeSegments{0}, strokeRowSpans{0}, strokeEdgePixels{0}, strokeMaskBytes{0};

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
// centre lies at or before V. They run for every row a segment crosses: a value held to the
// pixels that can matter is rounded down by truncating it moved past zero, a few instructions
// where std::floor's portable form takes dozens (a centre within 2^-22 of V may count as on either
// side of it; the stroke leaves such a pixel no coverage there, or all of it).
constexpr double kFarPixels = 1 << 29;  // further than any picture's pixels
inline int floorOf(double v) { return int(std::max(-kFarPixels, std::min(v, kFarPixels)) + 2 * kFarPixels) - (1 << 30); }
int firstPixel(double v, int floor) { return std::max(floor, -floorOf(0.5 - v)); }
int lastPixel(double v, int ceiling) { return std::min(ceiling, floorOf(v - 0.5)); }

// Coverage as 0...255, as Qt's rasterizer turns an area into a coverage.
uint8_t coverageByte(double share) { return uint8_t(std::clamp(int(share * 256), 0, 255)); }

// Each channel of the premultiplied pixel X times A / 255, rounded as QPainter rounds it.
inline uint32_t byteMul(uint32_t x, uint a) {
  uint32_t rb = (x & 0xff00ff) * a;
  rb = ((rb + ((rb >> 8) & 0xff00ff) + 0x800080) >> 8) & 0xff00ff;
  uint32_t ag = ((x >> 8) & 0xff00ff) * a;
  ag = (ag + ((ag >> 8) & 0xff00ff) + 0x800080) & 0xff00ff00;
  return ag | rb;
}

// OUT's N pixels (premultiplied, 32 bits each with alpha in the top byte) with COLOUR laid over
// them at COVERAGE as QPainter lays an image of COLOUR times the coverage: source-over, or when
// CLEAR, cleared as far as the coverage reaches (destination-out). Times 255 leaves a pixel as it
// is and times 0 leaves nothing, so a coverage of 0 or 255 needs no case of its own.
void blendRun(uint32_t* out, const uint8_t* coverage, int n, uint32_t colour, bool clear) {
  int i = 0;
#ifdef __SSE2__
  // Two pixels a register, a channel a 16-bit lane, four pixels at a time.
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(0x80), full = _mm_set1_epi16(255);
  const __m128i paint = _mm_unpacklo_epi8(_mm_set1_epi32(int(colour)), zero);
  // X * A / 255 in each lane, rounded as byteMul rounds it.
  const auto times = [&](__m128i x, __m128i a) {
    const __m128i t = _mm_mullo_epi16(x, a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), half), 8);
  };
  // Each of the two pixels' alpha in all four of its lanes.
  const auto alphas = [](__m128i x) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xff), 0xff); };
  for (; i + 4 <= n; i += 4) {
    uint32_t four;
    std::memcpy(&four, coverage + i, 4);
    if (four == 0) continue;
    // Each coverage in the four lanes of its pixel.
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
    const __m128i pairs = _mm_unpacklo_epi16(words, words);
    const __m128i coverLo = _mm_unpacklo_epi32(pairs, pairs), coverHi = _mm_unpackhi_epi32(pairs, pairs);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
    const __m128i dLo = _mm_unpacklo_epi8(d, zero), dHi = _mm_unpackhi_epi8(d, zero);
    __m128i lo, hi;
    if (clear) {
      lo = times(dLo, _mm_sub_epi16(full, coverLo));
      hi = times(dHi, _mm_sub_epi16(full, coverHi));
    } else {
      const __m128i sLo = times(paint, coverLo), sHi = times(paint, coverHi);
      lo = _mm_add_epi16(sLo, times(dLo, _mm_sub_epi16(full, alphas(sLo))));
      hi = _mm_add_epi16(sHi, times(dHi, _mm_sub_epi16(full, alphas(sHi))));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) {
    if (clear) {
      out[i] = byteMul(out[i], 255u - coverage[i]);
    } else {
      const uint32_t s = byteMul(colour, coverage[i]);
      out[i] = s + byteMul(out[i], 255 - (s >> 24));
    }
  }
}

// The memory of masks' tiles, in chunks of a fixed size: those freed are kept for the masks that
// follow, up to kKeptChunkBytes, so a stroke's mask takes pages already in use instead of
// faulting fresh ones in (each fault is dear on a virtual machine, and a stroke over a whole 4K
// picture sets aside 8 MB, 2,000 pages).
class TileChunks {
 public:
  static constexpr size_t kChunkBytes = size_t(16) << 10;
  static constexpr size_t kKeptChunkBytes = size_t(16) << 20;

  // The process's chunks, never destroyed (a mask may outlive the statics).
  static TileChunks& shared() {
    static TileChunks& chunks = *new TileChunks;
    return chunks;
  }
  // A chunk (its bytes as they were left); null when there is no memory.
  uint8_t* take() {
    {
      std::lock_guard lock(mutex_);
      if (!kept_.empty()) {
        uint8_t* chunk = kept_.back();
        kept_.pop_back();
        return chunk;
      }
    }
    return new (std::nothrow) uint8_t[kChunkBytes];
  }
  void give(uint8_t* chunk) {
    {
      std::lock_guard lock(mutex_);
      if (kept_.size() * kChunkBytes < kKeptChunkBytes) {
        kept_.push_back(chunk);
        return;
      }
    }
    delete[] chunk;
  }

 private:
  TileChunks() { kept_.reserve(kKeptChunkBytes / kChunkBytes); }
  std::mutex mutex_;
  std::vector<uint8_t*> kept_;
};

// The mask of one stroke over a rectangle of device pixels, kept in small tiles that are made
// when a segment first reaches them, with each row's run of pixels that segments reached: a
// stroke sets aside, clears and lays down the pixels its segments' bands cover and the tiles
// those cross, not the rectangle the stroke spans (a line across the picture at a slant costs
// about what the same line held level costs).
class StrokeMask {
 public:
  StrokeMask(const QRect& area, double r)
      : area_(area), r_(r), tilesAcross_((area.width() + kTileWidth - 1) / kTileWidth),
        tileRows_((area.height() + kTileHeight - 1) / kTileHeight) {
    try {
      index_.assign(size_t(tilesAcross_) * size_t(tileRows_), kNoTile);
      chunks_ = std::vector<std::atomic<uint8_t*>>((index_.size() + kChunkTiles - 1) / kChunkTiles);
      rows_.resize(size_t(area.height()));
    } catch (const std::bad_alloc&) {
      index_.clear();
    }
  }
  ~StrokeMask() {
    for (std::atomic<uint8_t*>& chunk : chunks_)
      if (uint8_t* bytes = chunk.load(std::memory_order_relaxed)) TileChunks::shared().give(bytes);
  }
  StrokeMask(const StrokeMask&) = delete;
  StrokeMask& operator=(const StrokeMask&) = delete;

  // True when there was no memory for the mask (it then lays down nothing).
  bool isNull() const { return index_.empty() || failed_.load(std::memory_order_relaxed); }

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
  // tile rows is its own. A segment laid again once its turn into the next is known only gains
  // where the two meet (the coverage of a join is at least that of either segment), and a pixel
  // keeps its largest coverage: the mask is the one of laying every segment once, with its turn.
  void layFrom(size_t from) {
    if (from >= segments_.size()) return;
    strokeSegments.fetch_add(int64_t(segments_.size() - from), std::memory_order_relaxed);
    const int32_t made = made_.load(std::memory_order_relaxed);
    if (segments_.size() - from < 64) {
      layTileRows(0, tileRows_, from);
    } else {
      parallelFor(tileRows_, 64 / kTileHeight, [&](int begin, int end) { layTileRows(begin, end, from); });
    }
    strokeMaskBytes.fetch_add(int64_t(made_.load(std::memory_order_relaxed) - made) * int64_t(kTileBytes),
                              std::memory_order_relaxed);
  }

  // Calls RUN(y, x, coverage, n) for each stretch of the reached pixels within LIMIT (device
  // pixels) that a tile holds: the N coverages from device pixel (X, Y) on, which may include zeros.
  template <typename Run>
  void forEachRun(const QRect& limit, Run&& run) const {
    const QRect within = limit & area_;
    for (int y = within.top(); y <= within.bottom(); ++y) {
      const RowState& state = rows_[size_t(y - area_.top())];
      const int lo = std::max(state.lo, within.left()), hi = std::min(state.hi, within.right());
      const Row row = rowOf(y);
      for (int x = lo; x <= hi;) {
        const unsigned dx = unsigned(x - area_.left());
        const int n = std::min(int(kTileWidth - dx % kTileWidth), hi - x + 1);
        if (const int32_t k = index_[row.tiles + dx / kTileWidth]; k != kNoTile)
          run(y, x, tile(k) + row.offset + dx % kTileWidth, n);
        x += n;
      }
    }
  }

  // Lays the mask into IMAGE's pixels (premultiplied, 32 bits each with alpha in the top byte)
  // as QPainter lays an image of PREMULTIPLIED times the coverage over them: source-over, or
  // clearing them as far as it covers them (destination-out).
  void blendInto(QImage& image, uint32_t premultiplied, bool clear) const {
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    forEachRun(image.rect(), [&](int y, int x, const uint8_t* coverage, int n) {
      blendRun(reinterpret_cast<uint32_t*>(bits + y * stride) + x, coverage, n, premultiplied, clear);
    });
  }

  // Draws the mask in PREMULTIPLIED with P, whose device transform is the identity, one band of
  // kBandRows rows at a time over the pixels its rows reached.
  void paint(QPainter& p, QRgb premultiplied) const {
    for (int y0 = area_.top(); y0 <= area_.bottom(); y0 += kBandRows) {
      const int y1 = std::min(area_.bottom(), y0 + kBandRows - 1);
      int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
      for (int y = y0; y <= y1; ++y) {
        const RowState& row = rows_[size_t(y - area_.top())];
        if (row.lo <= row.hi) lo = std::min(lo, row.lo), hi = std::max(hi, row.hi);
      }
      if (lo > hi) continue;
      QImage strip(hi - lo + 1, y1 - y0 + 1, QImage::Format_ARGB32_Premultiplied);
      if (strip.isNull()) return;
      strip.fill(Qt::transparent);
      forEachRun(QRect(lo, y0, hi - lo + 1, y1 - y0 + 1), [&](int y, int x, const uint8_t* coverage, int n) {
        auto* out = reinterpret_cast<QRgb*>(strip.scanLine(y - y0)) + (x - lo);
        // Premultiplied colour times coverage, as QPainter lays a solid colour at a coverage.
        for (int i = 0; i < n; ++i) out[i] = byteMul(premultiplied, coverage[i]);
      });
      p.drawImage(QPointF(lo, y0), strip);
    }
  }

 private:
  // A run of a row's pixels; empty at first.
  struct Run {
    int lo = std::numeric_limits<int>::max() / 2;
    int hi = std::numeric_limits<int>::min() / 2;
  };
  struct RowState {
    Run full;  // pixels known to be wholly covered
    int lo = std::numeric_limits<int>::max() / 2, hi = std::numeric_limits<int>::min() / 2;  // pixels reached
  };
  static constexpr int32_t kNoTile = -1;
  // The rows of an image handed to QPainter at a time: each costs the painter a call.
  static constexpr int kBandRows = 16;
  static constexpr int32_t kChunkTiles = int32_t(TileChunks::kChunkBytes / (kTileWidth * kTileHeight));
  static constexpr size_t kTileBytes = size_t(kTileWidth) * kTileHeight;

  // Where a row's pixels lie: where its tile row's tiles are numbered in index_, and its place
  // within a tile.
  struct Row {
    size_t tiles;
    unsigned offset;
  };
  Row rowOf(int y) const {
    const unsigned dy = unsigned(y - area_.top());
    return {size_t(dy / kTileHeight) * size_t(tilesAcross_), dy % kTileHeight * kTileWidth};
  }
  // Tile K (made).
  uint8_t* tile(int32_t k) const {
    return chunks_[unsigned(k) / kChunkTiles].load(std::memory_order_relaxed) + unsigned(k) % kChunkTiles * kTileBytes;
  }
  // The coverage of pixel X of ROW, whose tile is made.
  uint8_t* pixel(const Row& row, int x) const {
    const unsigned dx = unsigned(x - area_.left());
    return tile(index_[row.tiles + dx / kTileWidth]) + row.offset + dx % kTileWidth;
  }
  // A new tile, cleared: its number, or kNoTile when there is no memory. Bands of rows laid at
  // once on several threads make tiles in the same chunks: numbers are drawn atomically and
  // chunks taken under a lock.
  int32_t newTile() {
    const int32_t k = made_.fetch_add(1, std::memory_order_relaxed);
    std::atomic<uint8_t*>& chunk = chunks_[size_t(k / kChunkTiles)];
    uint8_t* bytes = chunk.load(std::memory_order_acquire);
    if (!bytes) {
      std::lock_guard lock(chunkLock_);
      bytes = chunk.load(std::memory_order_relaxed);
      if (!bytes) {
        bytes = TileChunks::shared().take();
        if (!bytes) return kNoTile;
        chunk.store(bytes, std::memory_order_release);
      }
    }
    std::memset(bytes + size_t(k % kChunkTiles) * kTileBytes, 0, kTileBytes);
    return k;
  }
  // Sets ROW's pixels FROM...TO (their tiles made) wholly covered.
  void fill(const Row& row, int from, int to) {
    for (int x = from; x <= to;) {
      const int n = std::min(int(kTileWidth - unsigned(x - area_.left()) % kTileWidth), to - x + 1);
      std::memset(pixel(row, x), 255, size_t(n));
      x += n;
    }
  }

  // Lays segments FROM... into the rows of tile rows [BEGIN, END).
  void layTileRows(int begin, int end, size_t from) {
    const int top = area_.top() + begin * kTileHeight;
    const int bottom = std::min(area_.bottom(), area_.top() + end * kTileHeight - 1);
    int64_t rows = 0, edges = 0;
    for (size_t i = from; i < segments_.size() && !failed_.load(std::memory_order_relaxed); ++i)
      lay(i, top, bottom, rows, edges);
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
      RowState& state = rows_[size_t(y - area_.top())];
      Run& full = state.full;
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
      const Row row = rowOf(y);
      if (!touch(row, state, x0, x1)) return;
      const auto edge = [&](int from, int to) {
        for (int x = from; x <= to;) {
          if (x >= full.lo && x <= full.hi) {
            x = full.hi + 1;
            continue;
          }
          // The pixels up to the end of X's tile or the row's full run, whichever comes first.
          const int tileEnd = x + kTileWidth - 1 - int(unsigned(x - left) % kTileWidth);
          const int end = std::min({to, tileEnd, x < full.lo ? full.lo - 1 : to});
          for (uint8_t* m = pixel(row, x); x <= end; ++x, ++m) {
            if (*m == 255) continue;
            ++edges;
            const uint8_t c = coverageByte(share(g, next, x + 0.5, yc));
            if (c > *m) *m = c;
          }
        }
      };
      edge(x0, std::min(x1, i0 - 1));
      if (i0 <= i1) {
        // Wholly covered: only what the row's full run does not hold yet is written.
        if (i1 < full.lo - 1 || i0 > full.hi + 1) {
          fill(row, i0, i1);
          if (i1 - i0 > full.hi - full.lo) full = {i0, i1};
        } else {
          if (i0 < full.lo) fill(row, i0, full.lo - 1);
          if (i1 > full.hi) fill(row, full.hi + 1, i1);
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

  // Makes the tiles that ROW's pixels X0...X1 lie in (cleared) and counts the pixels as reached;
  // false, the whole mask failed, when there is no memory for a tile.
  bool touch(const Row& row, RowState& state, int x0, int x1) {
    for (unsigned tx = unsigned(x0 - area_.left()) / kTileWidth, last = unsigned(x1 - area_.left()) / kTileWidth;
         tx <= last; ++tx) {
      int32_t& k = index_[row.tiles + tx];
      if (k != kNoTile) continue;
      k = newTile();
      if (k == kNoTile) {
        failed_.store(true, std::memory_order_relaxed);
        return false;
      }
    }
    state.lo = std::min(state.lo, x0), state.hi = std::max(state.hi, x1);
    return true;
  }

  QRect area_;
  std::vector<StrokeSegment> segments_;
  QPointF last_;
  bool hasPoint_ = false;
  double r_;
  int tilesAcross_;
  int tileRows_;
  std::vector<int32_t> index_;                  // per tile of the area, its number, or kNoTile
  std::atomic<int32_t> made_{0};                // tiles made
  std::vector<std::atomic<uint8_t*>> chunks_;   // the tiles, kChunkTiles to a chunk, each made when first needed
  std::mutex chunkLock_;
  std::atomic<bool> failed_{false};  // a tile could not be made
  std::vector<RowState> rows_;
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

// The image P paints on when a mask can be laid straight into its pixels, as QPainter would lay
// it there: a premultiplied image of 32 bits a pixel with alpha in the top byte, its own (not
// shared), painted by the raster engine at full opacity without a clip.
QImage* pixelsOf(QPainter& p) {
  QPaintEngine* engine = p.paintEngine();
  QPaintDevice* device = p.device();
  if (!engine || engine->type() != QPaintEngine::Raster || !device || device->devType() != QInternal::Image ||
      p.hasClipping() || !engine->systemClip().isEmpty() || p.opacity() != 1.0)
    return nullptr;
  auto* image = static_cast<QImage*>(device);
  const bool alphaOnTop = image->format() == QImage::Format_ARGB32_Premultiplied ||
                          (image->format() == QImage::Format_RGBA8888_Premultiplied && Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
  return alphaOnTop && image->isDetached() ? image : nullptr;
}

// Lays MASK down with P in COLOUR, or clears what it covers.
void layDown(QPainter& p, const StrokeMask& mask, const QColor& colour, StrokeBlend blend) {
  if (mask.isNull()) return;
  // The colour premultiplied at 16 bits, as QPainter takes a pen's colour.
  const QRgb premultiplied = blend == StrokeBlend::clear ? qRgba(0, 0, 0, 255) : qPremultiply(colour.rgba64()).toArgb32();
  if (QImage* image = pixelsOf(p)) {
    const bool rgba = image->format() == QImage::Format_RGBA8888_Premultiplied;
    // In an RGBA image's byte order, red and blue trade places in the word.
    const uint32_t word =
        rgba ? (premultiplied & 0xff00ff00u) | ((premultiplied >> 16) & 0xff) | ((premultiplied & 0xff) << 16) : premultiplied;
    mask.blendInto(*image, word, blend == StrokeBlend::clear);
    return;
  }
  p.save();
  p.resetTransform();
  p.setWorldTransform(p.deviceTransform().inverted());
  p.setCompositionMode(blend == StrokeBlend::clear ? QPainter::CompositionMode_DestinationOut
                                                   : QPainter::CompositionMode_SourceOver);
  mask.paint(p, premultiplied);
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
          strokeEdgePixels.load(std::memory_order_relaxed), strokeMaskBytes.load(std::memory_order_relaxed)};
}

}  // namespace tovalen::image
