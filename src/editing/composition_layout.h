// How the playback composition lays the timeline out, as plain functions over the track list:
// which clips go in and in what order, which lane a clip takes, what part of its source it
// plays, where on its lane it lands, and the slices the compositor draws one instruction each.
//
// Design:
// - A lane is one composition track of one media type; clips follow each other on it end to
//   end. A clip takes the first lane (in creation order) that has ended by its start, within
//   1e-6 s; when none has, the caller opens a new lane, so no two clips ever overlap on a lane.
// - Everything a clip contributes is measured in its source's own clock: the requested range is
//   cut to the source track's bounds in the timescale of the bounds, and the insertion time
//   takes that timescale too. A start within 1e-6 s of the lane's end butts against it.
// - A video clip whose track's pictures end less than one of its frames (or one packet of its
//   file's sound, when longer) before the clip does (a file whose sound runs on by a few
//   milliseconds) holds the last picture to its end; one whose pictures start that little after
//   the clip (a file whose sound the muxer wrote first) shows the first picture from its start.
// - A clip shows its file as the file is timed: a track that starts later than the requested
//   range (a file whose picture or sound starts after the other) is inserted that much later,
//   scaled by the clip's speed, behind an empty range, so that the clip's picture and sound at
//   any moment are the file's at the same moment, with nothing where the track has nothing yet.
// - A slice is a stretch of timeline between two neighbouring boundaries (every placed clip's
//   and visible overlay's start and end, at timescale 600000, plus the timeline's length) cut at
//   timescale 600; slices that round to nothing are dropped. Placed clips are matched against
//   the 600-scale slice, overlays against the boundaries themselves.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

#include <QHash>
#include <QList>
#include <QSizeF>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

/// Seconds within which a lane counts as free at a clip's start and a clip butts against it.
inline constexpr double kLaneTolerance = 0.000001;
/// The timescale of slice boundaries.
inline constexpr int32_t kSliceBoundaryTimescale = 600000;
/// The timescale of slices.
inline constexpr int32_t kSliceTimescale = 600;

/// The canvas in pixels: 1080 x 1920 in portrait, 1920 x 1080 otherwise.
QSizeF canvasSize(bool portrait);

/// The clips a rebuild places, in the order it places them, as their places in TRACKS: the
/// visible tracks that play a file (a source or a proxy), sorted by start (stable, so tracks that
/// start together keep their order). Stills and overlays are left out: the slices take them from
/// the tracks themselves.
std::vector<qsizetype> placingOrder(const QList<EditorTrack>& tracks);

/// The first of LANEENDS (lane ends in creation order) that is at most START + 1e-6 s, compared
/// in seconds; nothing when every lane is still busy at START.
std::optional<size_t> firstFreeLane(const std::vector<MediaTime>& laneEnds, const MediaTime& start);

/// The part of REQUESTED that lies within BOUNDS, in the timescale of BOUNDS' duration; its
/// duration is never below zero. Invalid when BOUNDS is not a numeric range.
MediaTimeRange clampToBounds(const MediaTimeRange& requested, const MediaTimeRange& bounds);

/// How long a video clip shows its source track's last picture, held, after the track's pictures
/// end: the part of REQUESTED after the end of BOUNDS when that part is shorter than REACH (one
/// picture of the track, or one packet of the file's sound when that is longer), so that a
/// picture that ends a sliver before its clip (a file whose sound runs on by a few milliseconds)
/// shows to the clip's end rather than nothing. Zero where REQUESTED ends within the track, where
/// the track ends REACH or more before it, and where REACH is not known. In the timescale of
/// BOUNDS' duration, as clampToBounds measures.
MediaTime heldLastPicture(const MediaTimeRange& requested, const MediaTimeRange& bounds, const MediaTime& reach);

/// How long a video clip shows its source track's first picture, held, before the track's
/// pictures start: LEAD (its leadIn) when it is shorter than REACH, so that a picture that starts
/// a sliver after its clip (a file whose sound the muxer wrote first) shows from the clip's start
/// rather than nothing. Zero where LEAD is none, is REACH or more (a track that really starts
/// later), or REACH is not known.
MediaTime heldFirstPicture(const MediaTime& lead, const MediaTime& reach);

/// How long after the clip's start the start of VALID shows, VALID being what clampToBounds left
/// of REQUESTED: the time by which the source track starts after the requested start, at the
/// clip's speed RATE (as a clip's length is scaled), in VALID's timescale; zero when the track
/// starts at or before it.
MediaTime leadIn(const MediaTimeRange& requested, const MediaTimeRange& valid, float rate);

/// Where a clip lands on its lane.
struct LaneInsertion {
  MediaTime clipStart;                ///< where the clip starts on the lane
  MediaTime at;                       ///< the insertion time of its source: clipStart + its lead-in
  std::optional<MediaTimeRange> gap;  ///< the empty range to put on the lane first, if any
};

/// The insertion of a clip starting at START on a lane ending at LANEEND, both converted to
/// TIMESCALE: the clip starts at the lane's end when within 1e-6 s of it, else at START; its
/// source goes in LEAD (converted too) after that, behind a gap from the lane's end.
LaneInsertion laneInsertion(const MediaTime& start, const MediaTime& laneEnd, int32_t timescale,
                            const MediaTime& lead = MediaTime::zero());

/// One slice of the timeline and what the compositor draws over it. A track can stand in several
/// lists (a text that also carries an effect); audio clips are in none.
struct TimelineSlice {
  MediaTimeRange timeRange;         ///< at timescale 600
  QList<EditorTrack> videoTracks;   ///< placed video clips, ascending by layerIndex (stable)
  QList<EditorTrack> textTracks;    ///< texts without a shape
  QList<EditorTrack> imageTracks;   ///< still images
  QList<EditorTrack> shapeTracks;   ///< shapes (with or without a text)
  QList<EditorTrack> drawingTracks; ///< drawings
  QList<EditorTrack> effectTracks;  ///< procedural effects
  QList<EditorTrack> emojiTracks;   ///< emoji
  QHash<QUuid, int32_t> trackMap;   ///< video clip id -> the composition track that carries it
};

/// The slices of TRACKS, whose media clips landed at PLACEDRANGES (video clips on the lanes
/// VIDEOLANEIDS names), on a timeline LENGTH long (no boundary of its own when not above zero).
/// Lists keep the order of TRACKS except the video list.
std::vector<TimelineSlice> timelineSlices(const QList<EditorTrack>& tracks,
                                          const QHash<QUuid, MediaTimeRange>& placedRanges,
                                          const QHash<QUuid, int32_t>& videoLaneIDs, const MediaTime& length);

/// The slices timelineSlices gives, one at a time, for a caller that makes them over several
/// turns of its work (a long timeline has tens of thousands). Holds what it is given (shared, not
/// copied) and works out the boundaries and the order of the tracks when it is made; each next()
/// then costs the tracks of its slice.
class TimelineSlicer {
 public:
  TimelineSlicer(QList<EditorTrack> tracks, QHash<QUuid, MediaTimeRange> placedRanges,
                 QHash<QUuid, int32_t> videoLaneIDs, const MediaTime& length);
  ~TimelineSlicer();
  TimelineSlicer(TimelineSlicer&&) noexcept;
  TimelineSlicer& operator=(TimelineSlicer&&) noexcept;

  /// The next slice in timeline order, or nothing once every slice has been made.
  std::optional<TimelineSlice> next();
  /// The slices still to come, at most (an estimate for room to make).
  size_t remainingAtMost() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovalen
