// The timeline panel's rules as plain functions: its geometry, the ruler's ticks and labels, the
// zoom operations and the slider's scale, pinch, pan, wheel and playhead following, the rubber
// band's selection and what a clip shows. The panel's state object and its widgets call these;
// tests check them without any widget.
//
// Units: lengths are points (logical pixels), times seconds unless a MediaTime is named.
// "Content x" is seconds x points per second, measured from timeline time 0 before scrolling;
// lane-area x is content x - scroll offset.
#pragma once

#include "model/editor_track.h"
#include "model/timeline_marker.h"
#include "ui/timeline/strips/lane_header_rules.h"
#include "core/media_time.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tovalen::timeline {

inline constexpr double kLayerHeight = 48;    ///< height of one lane and one lane header
inline constexpr double kLayerSpacing = 4;    ///< gap between lanes and above the first
inline constexpr double kSidebarWidth = 58;   ///< width of the lane-header column
inline constexpr double kRulerHeight = 25;    ///< height of the ruler row
inline constexpr double kMinZoom = 5;         ///< points per second, least
inline constexpr double kMaxZoom = 300;       ///< points per second, most
inline constexpr double kInitialZoom = 50;    ///< points per second of a new panel
inline constexpr double kZoomInStep = 1.25;   ///< zoom in multiplies by this
inline constexpr double kZoomOutStep = 0.8;   ///< zoom out multiplies by this
inline constexpr double kFitMargin = 0.92;    ///< a fit fills this share of the visible width
inline constexpr double kLn60 = 4.0943445622221;  ///< ln 60, the zoom slider's span
inline constexpr double kMinClipWidth = 10;   ///< a clip is never drawn narrower
inline constexpr double kRubberBandMinSide = 4;  ///< a band this thin or thinner selects nothing
inline constexpr double kWheelNotchPoints = 40;  ///< points one wheel notch scrolls
inline constexpr double kTickLabelWidth = 50;    ///< width of one tick's column

// --- Geometry ----------------------------------------------------------------------------------

/// Seconds of timeline drawn: 30 for an empty timeline (MASTERSECONDS 0 or less), else the
/// length plus 10.
double displayDuration(double masterSeconds);
/// The lane a track is drawn on: its layer index, or 0 for a negative one (the lane headers' rule).
using ::tovalen::drawnLane;
/// The highest drawn lane over TRACKS; 0 without tracks (the lane headers' own rule).
using ::tovalen::maxLayer;
/// Top of lane LANE in lane-area coordinates: spacing + lane x (height + spacing).
double laneTop(int64_t lane);
/// Height of the lanes' content for lanes 0..MAXLAYER, with the bottom padding of 20.
double lanesContentHeight(int64_t maxLayer);
/// The lane under lane-area Y, or none between or below the lanes.
std::optional<int64_t> laneAt(double y, int64_t maxLayer);
/// A track's true rectangle in lane-area coordinates (width not bounded below).
QRectF trackRect(const EditorTrack& track, double pps, double scroll);
/// The rectangle a clip is drawn in: trackRect with at least kMinClipWidth of width.
QRectF clipDrawRect(const EditorTrack& track, double pps, double scroll);

// --- Ruler ---------------------------------------------------------------------------------------

/// The ruler's label of SECONDS at tick INTERVAL ("0:07", "1:05.5", "1:00:00.0", "1:02:05").
QString formatTimeLabel(double seconds, double interval);
/// Seconds between ticks at PPS: 0.1 above 200, 0.5 above 80, 1 from 30, 5 from 15, else 10.
double tickInterval(double pps);
/// Number of ticks of a ruler DISPLAYDURATION long: k = 0, 1, ... while k x interval is below
/// displayDuration + interval.
int64_t tickCount(double displayDuration, double interval);
/// The ticks a ruler VIEWWIDTH wide shows at SCROLL: [first, end) of tick indices, with every
/// tick whose label column reaches into the view.
struct TickSpan {
  int64_t first = 0;
  int64_t end = 0;
};
TickSpan ticksInView(double displayDuration, double pps, double scroll, double viewWidth);

/// The marker's help text: "Chapter · Intro · 1:15".
QString markerTooltip(const TimelineMarker& marker);
/// Left edge of a marker's glyph column in content x: pps x seconds - 5.
double markerX(const TimelineMarker& marker, double pps);

// --- Zoom, pinch, pan, wheel and following ---------------------------------------------------------

/// PPS clamped to 5..300; not a number counts as 5.
double clampZoom(double pps);
/// Zoom and scroll after an operation.
struct View {
  double pps = kInitialZoom;
  double scroll = 0;
  friend bool operator==(const View&, const View&) = default;
};
/// Zooms to REQUESTED keeping the playhead (at PLAYHEADSECONDS) where it is on screen; the
/// scroll stops at 0.
View setZoom(View view, double playheadSeconds, double requested);
/// The zoom that shows MASTERSECONDS in 92 % of VISIBLEWIDTH, scrolled to 0; none for an empty
/// timeline.
std::optional<View> zoomToFit(double masterSeconds, double visibleWidth);
/// The slider's position of PPS: ln(pps / 5) / ln 60.
float zoomSliderValue(double pps);
/// The zoom of slider position V: 5 x 60^v.
double zoomForSliderValue(float v);
/// One pinch change to SCALE (the gesture's total) after PREVIOUSSCALE: zoom by their ratio
/// around the playhead. Returns the new view; the caller remembers SCALE as the previous scale.
View pinch(View view, double previousScale, double scale, double playheadSeconds);
/// Scroll of a pan that started at STARTOFFSET after the pointer moved DX to the right.
double panScroll(double startOffset, double dx);
/// Scroll after a horizontal wheel movement of DX points (positive scrolls to earlier times).
double wheelScroll(double scroll, double dx);
/// A wheel event's movement in points: PIXELDELTA when the device reports one, else ANGLEDELTA
/// in notches of kWheelNotchPoints; with SHIFT a vertical movement becomes horizontal.
QPointF wheelPoints(QPointF pixelDelta, QPointF angleDelta, bool shift);
/// Scroll that keeps the playhead in view after it moved to SECONDS, in a lane area WIDTH wide:
/// past the middle it is held at the middle; left of the view it comes back at a tenth.
double followPlayhead(double scroll, double seconds, double pps, double width);
/// Whether the playhead at lane-area X is drawn in a lane area WIDTH wide.
bool playheadShown(double x, double width);

// --- Scrubbing and selection ---------------------------------------------------------------

/// The frame a scrub at content X lands on: x / pps seconds (0 when negative) at timescale 600,
/// rounded half away from zero to a frame of FPS (30 when below 1).
MediaTime scrubTarget(double x, double pps, int32_t fps);
/// The selection a rubber band RECT (lane-area coordinates) makes: the tracks it meets in
/// track-list order, the first as primary. None for a band 4 points thin or less, or one that
/// meets nothing.
struct Selection {
  QUuid primary;
  QSet<QUuid> ids;
};
std::optional<Selection> selectClipsInRect(const QList<EditorTrack>& tracks, const QRectF& rect,
                                           double pps, double scroll);
/// The normalised rectangle two corners span.
QRectF bandRect(QPointF a, QPointF b);

// --- What a clip shows -----------------------------------------------------------------------

/// The clip's fill: accent when selected, then audio, shape, drawing, text, else video colour.
QColor clipFillColour(const EditorTrack& track, bool selected);
/// The clip's name ("Rectangle", "Drawing", its text, its file name (the original's for a
/// constant-frame-rate copy), "Track").
QString clipName(const EditorTrack& track);
/// The kind symbols before the name ("waveform", a shape's symbol, "pencil.tip").
QStringList clipKindSymbols(const EditorTrack& track);
/// The duration label of a clip WIDTH points wide: its length at whole seconds when wider than
/// 80 points, else none.
std::optional<QString> clipDurationLabel(const EditorTrack& track, double width);
/// The keyframe span of a track at PPS: x from the clip's left edge and width (at least 2); none
/// without position keyframes.
struct Span {
  double x = 0;
  double width = 0;
};
std::optional<Span> keyframeSpan(const EditorTrack& track, double pps);

}  // namespace tovalen::timeline
