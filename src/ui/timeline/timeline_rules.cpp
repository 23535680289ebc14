/*
 * Stateless arithmetic ties timeline seconds and lane indices to points on screen. Horizontal
 * positions are seconds times points per second, less the scroll offset where lane-area
 * coordinates are needed; vertical ones come from laneTop, which drawing, hit testing and content
 * height share. The zoom and scroll functions take the current values and return new ones, so the
 * caller has to store the result. The last functions choose a clip's colour, name, symbols and
 * keyframe bar from the payloads its track carries.
 */
#include "ui/timeline/timeline_rules.h"

#include "ui/kit/theme.h"

#include <algorithm>
#include <cmath>

namespace tovalen::timeline {

double displayDuration(double masterSeconds) { return masterSeconds > 0 ? masterSeconds + 10 : 30; }

// Lanes repeat every 52 points (48 + 4) after the first gap, so lanes 0, 1 and 2 start at 4, 56
// and 108.
double laneTop(int64_t lane) { return kLayerSpacing + double(lane) * (kLayerHeight + kLayerSpacing); }

double lanesContentHeight(int64_t maxLayer) { return laneTop(maxLayer + 1) + 20; }

// Inverts laneTop. At y = 53 the division gives lane 0, but that lane ends at 52, so the point is
// in the gap and no lane is returned; y = 56 gives lane 1. The first test also keeps the computed
// lane from going negative.
std::optional<int64_t> laneAt(double y, int64_t maxLayer) {
  if (y < kLayerSpacing) return std::nullopt;
  const auto lane = int64_t(std::floor((y - kLayerSpacing) / (kLayerHeight + kLayerSpacing)));
  if (lane > maxLayer || y >= laneTop(lane) + kLayerHeight) return std::nullopt;
  return lane;
}

QRectF trackRect(const EditorTrack& track, double pps, double scroll) {
  return {track.startTimeInTimeline.seconds() * pps - scroll, laneTop(drawnLane(track.layerIndex)),
          track.durationInTimeline().seconds() * pps, kLayerHeight};
}

// Only the right edge moves, so the clip's start stays true to its time. selectClipsInRect tests
// trackRect instead, so the added width does not count there.
QRectF clipDrawRect(const EditorTrack& track, double pps, double scroll) {
  QRectF r = trackRect(track, pps, scroll);
  r.setWidth(std::max(r.width(), kMinClipWidth));
  return r;
}

// At intervals of a second or more the fraction is cut off, not rounded: 7.9 gives "0:07". Below
// that one decimal is kept, so 65.5 gives "1:05.5". Hours appear only from 3600 seconds on.
QString formatTimeLabel(double seconds, double interval) {
  const int h = int(seconds / 3600);
  const int m = int(std::fmod(seconds, 3600) / 60);
  const double s = std::fmod(seconds, 60);
  if (interval < 1) {
    return h < 1 ? QString::asprintf("%d:%04.1f", m, s) : QString::asprintf("%d:%02d:%04.1f", h, m, s);
  }
  const int whole = int(s);
  return h < 1 ? QString::asprintf("%d:%02d", m, whole) : QString::asprintf("%d:%02d:%02d", h, m, whole);
}

// The bounds differ in kind: exactly 200 still gives 0.5 and exactly 80 gives 1, while 30 and 15
// belong to the finer interval.
double tickInterval(double pps) {
  if (pps > 200) return 0.1;
  if (pps > 80) return 0.5;
  if (pps >= 30) return 1;
  if (pps >= 15) return 5;
  return 10;
}

int64_t tickCount(double displayDuration, double interval) {
  const double limit = displayDuration + interval;
  // An estimate, then corrected so that the rule "k x interval below the limit" holds exactly.
  auto n = int64_t(std::ceil(limit / interval));
  while (n > 0 && double(n - 1) * interval >= limit) --n;
  while (double(n) * interval < limit) ++n;
  return n;
}

// Rounds outward, so a tick just outside the view may be included. With duration 30, 50 points per
// second, scroll 120 and width 200, the step is 50, first is 1 and end is 8. Both ends are limited
// to the count, so a view scrolled past the last tick gets an empty span.
TickSpan ticksInView(double displayDuration, double pps, double scroll, double viewWidth) {
  const double interval = tickInterval(pps);
  const double step = interval * pps;
  const int64_t count = tickCount(displayDuration, interval);
  // A tick's label column starts at its x and is kTickLabelWidth wide.
  const auto first = std::max<int64_t>(0, int64_t(std::floor((scroll - kTickLabelWidth) / step)));
  const auto last = int64_t(std::ceil((scroll + viewWidth) / step));
  return {std::min(first, count), std::clamp<int64_t>(last + 1, 0, count)};
}

QString markerTooltip(const TimelineMarker& marker) {
  QString type = rawValue(marker.type);
  if (!type.isEmpty()) type[0] = type[0].toUpper();
  QStringList parts{type};
  if (marker.label) parts.append(*marker.label);
  parts.append(formatTimeLabel(marker.time.seconds(), 1));
  return parts.join(QStringLiteral(" \u00B7 "));
}

double markerX(const TimelineMarker& marker, double pps) { return pps * marker.time.seconds() - 5; }

double clampZoom(double pps) {
  // NaN fails every comparison, so the min and max below would hand it back unchanged.
  if (std::isnan(pps)) return kMinZoom;
  return std::min(std::max(pps, kMinZoom), kMaxZoom);
}

namespace {
double clampScroll(double scroll) { return std::isnan(scroll) || scroll < 0 ? 0 : scroll; }
}  // namespace

// Scroll moves by as much as the playhead's content x does. With the playhead at 10 s, zoom 50 to
// 100 and scroll 200, its x goes from 500 to 1000 and scroll becomes 700, so it stays 300 points
// into the view. The shift uses the clamped zoom, so a request beyond a limit does not move the
// view further.
View setZoom(View view, double playheadSeconds, double requested) {
  const double oldX = playheadSeconds * view.pps;
  view.pps = clampZoom(requested);
  const double newX = playheadSeconds * view.pps;
  view.scroll = clampScroll(view.scroll + newX - oldX);
  return view;
}

// A width of 1000 and 46 seconds give 20 points per second. The clamp wins over fitting: a very
// long timeline stays at 5 and runs past the view.
std::optional<View> zoomToFit(double masterSeconds, double visibleWidth) {
  if (!(masterSeconds > 0)) return std::nullopt;
  return View{clampZoom(visibleWidth * kFitMargin / masterSeconds), 0};
}

// The range 5 to 300 is a factor of 60, so the slider runs from 0 to 1 and equal slider steps
// multiply the zoom by equal factors. zoomForSliderValue is the inverse.
float zoomSliderValue(double pps) { return float(std::log(pps / kMinZoom) / kLn60); }

double zoomForSliderValue(float v) { return kMinZoom * std::pow(60.0, double(v)); }

View pinch(View view, double previousScale, double scale, double playheadSeconds) {
  const double old = view.pps;
  view.pps = clampZoom(scale / previousScale * old);
  view.scroll = std::max(0.0, view.scroll + playheadSeconds * view.pps - playheadSeconds * old);
  return view;
}

double panScroll(double startOffset, double dx) { return std::max(0.0, startOffset - dx); }

double wheelScroll(double scroll, double dx) { return std::max(0.0, scroll - dx); }

// Angle deltas count 120 per notch, so one notch becomes 40 points. Shift turns the movement only
// when there is no horizontal part, which keeps a sideways movement already reported.
QPointF wheelPoints(QPointF pixelDelta, QPointF angleDelta, bool shift) {
  QPointF d = !pixelDelta.isNull() ? pixelDelta : angleDelta / 120.0 * kWheelNotchPoints;
  if (shift && d.x() == 0) d = QPointF(d.y(), 0);
  return d;
}

// With width 800 and zoom 50, a playhead at 10 s has x = 500 and sets scroll 0 to 100. Jumping
// back to 3 s from scroll 400 sets it to 70, leaving the playhead 80 points in. Anywhere in the
// left half the scroll is untouched.
double followPlayhead(double scroll, double seconds, double pps, double width) {
  const double x = seconds * pps;
  const double rel = x - scroll;
  if (rel > width / 2) return x - width / 2;
  if (rel < 0) return std::max(0.0, x - 0.1 * width);
  return scroll;
}

bool playheadShown(double x, double width) { return x >= -kSidebarWidth && x <= width + kSidebarWidth; }

MediaTime scrubTarget(double x, double pps, int32_t fps) {
  const int32_t rate = fps < 1 ? 30 : fps;
  double seconds = x / pps;
  // Written as a negation so that NaN, as from 0 / 0, also becomes 0.
  if (!(seconds > 0)) seconds = 0;
  return MediaTime::fromSeconds(seconds, 600).convertScale(rate);
}

QRectF bandRect(QPointF a, QPointF b) {
  return {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::abs(a.x() - b.x()), std::abs(a.y() - b.y())};
}

std::optional<Selection> selectClipsInRect(const QList<EditorTrack>& tracks, const QRectF& rect,
                                           double pps, double scroll) {
  // Both sides must exceed the minimum, so a band 200 wide and 3 high selects nothing.
  if (rect.width() <= kRubberBandMinSide || rect.height() <= kRubberBandMinSide) return std::nullopt;
  std::optional<Selection> picked;
  for (const EditorTrack& t : tracks) {
    if (!trackRect(t, pps, scroll).intersects(rect)) continue;
    // Created on the first hit, so a result never has an empty set, and the primary is also in
    // ids.
    if (!picked) picked = Selection{t.id(), {}};
    picked->ids.insert(t.id());
  }
  return picked;
}

// The order of the tests is the precedence: selection hides the kind, and an audio-only track
// keeps the audio colour whatever payload it has.
QColor clipFillColour(const EditorTrack& track, bool selected) {
  if (selected) return Theme::accent();
  if (track.isAudioOnly) return Theme::audioClipFill();
  if (track.shapePayload) return QColor::fromRgbF(0.659f, 0.333f, 0.969f, 1.0f);
  if (track.drawingPayload) return QColor::fromRgbF(0.2f, 0.75f, 0.4f, 1.0f);
  if (track.textPayload) return Theme::textClipFill();
  return Theme::videoClipFill();
}

namespace {
const char* shapeName(ShapeType type) {
  switch (type) {
    case ShapeType::rectangle: return "Rectangle";
    case ShapeType::roundedRectangle: return "Rounded";
    case ShapeType::ellipse: return "Ellipse";
    case ShapeType::line: return "Line";
    case ShapeType::arrow: return "Arrow";
  }
  return "Rectangle";
}

const char* shapeSymbol(ShapeType type) {
  switch (type) {
    case ShapeType::rectangle: return "rectangle";
    case ShapeType::roundedRectangle: return "rectangle.roundedtop";
    case ShapeType::ellipse: return "circle";
    case ShapeType::line: return "line.diagonal";
    case ShapeType::arrow: return "arrow.right";
  }
  return "rectangle";
}
}  // namespace

QString clipName(const EditorTrack& track) {
  if (track.shapePayload) return QString::fromLatin1(shapeName(track.shapePayload->type));
  if (track.drawingPayload) return QStringLiteral("Drawing");
  if (track.textPayload) return *track.textPayload;
  if (track.assetURL) return track.originalFileName.value_or(track.assetURL->fileName());
  return QStringLiteral("Track");
}

// The tests are independent, so one clip can show several symbols; text and plain video add none.
QStringList clipKindSymbols(const EditorTrack& track) {
  QStringList symbols;
  if (track.isAudioOnly) symbols.append(QStringLiteral("waveform"));
  if (track.shapePayload) symbols.append(QString::fromLatin1(shapeSymbol(track.shapePayload->type)));
  if (track.drawingPayload) symbols.append(QStringLiteral("pencil.tip"));
  return symbols;
}

std::optional<QString> clipDurationLabel(const EditorTrack& track, double width) {
  if (!(width > 80)) return std::nullopt;
  return formatTimeLabel(track.durationInTimeline().seconds(), 1.0);
}

// Reads just the first and last keys, so the list must be in time order. A clip starting at 2 s
// with keys at 3 s and 5 s and zoom 50 gives x = 50 and width 100. Keys before the clip's start
// are held at its left edge, and a single key still gets a bar 2 wide.
std::optional<Span> keyframeSpan(const EditorTrack& track, double pps) {
  const auto& keys = track.positionKeyframes();
  if (keys.isEmpty()) return std::nullopt;
  const double start = track.startTimeInTimeline.seconds();
  const double x0 = std::max(0.0, (keys.first().time.seconds() - start) * pps);
  const double x1 = std::max(0.0, (keys.last().time.seconds() - start) * pps);
  return Span{x0, std::max(x1 - x0, 2.0)};
}

}  // namespace tovalen::timeline
