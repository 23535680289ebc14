// Compositions: tracks (lanes) of segments that place time ranges of source files on one timeline.
//
// Design:
// - A composition track is an ordered list of segments whose target ranges are contiguous from
//   zero: each segment is either empty (silence or no picture over its target range) or a time
//   range of one track of a source file (by URL and track ID) played over its target range. When
//   the two ranges differ in length the source plays faster or slower (time scaling); the source
//   time at target time t is sourceStart + (t - targetStart) x sourceDuration / targetDuration,
//   in exact rational time.
// - Edits have insert semantics: inserting a range (media or empty) at a time inside the track
//   splits the segment there and moves everything after it later by the inserted length.
//   Inserting past the end first fills the hole with an empty segment. Scaling changes the target
//   length of what lies in a range and moves what follows; removing a range moves what follows
//   earlier.
// - Edits that cannot be served are refused with an error and leave the track as it was: a range
//   that is not numeric or not longer than zero, a source track of the other media type, a source
//   range outside the source track, a time that is not numeric or negative, a segment list that
//   is not contiguous from zero.
// - A `MutableComposition` is built on one thread; a player item copies it into an immutable
//   `Composition` (a plain value: tracks and their segments), which any thread may then read.
// - Building touches no file: the source track passed to an insertion was loaded before, and
//   readers open the segments' files only when they render.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/asset.h"

#include <QUrl>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

/// How a segment maps its source range onto its target range.
struct CompositionTimeMapping {
  MediaTimeRange source;  ///< the range of the source track (invalid for an empty segment)
  MediaTimeRange target;  ///< where it plays on the composition track
};

/// One piece of a composition track: empty, or a range of a source file's track.
struct CompositionTrackSegment {
  /// An empty segment over TIMERANGE (plays silence, shows no picture).
  static CompositionTrackSegment emptySegment(const MediaTimeRange& timeRange);
  /// A segment that plays SOURCETIMERANGE of track TRACKID of the file at URL over TARGETTIMERANGE.
  CompositionTrackSegment(QUrl url, int32_t trackID, const MediaTimeRange& sourceTimeRange,
                          const MediaTimeRange& targetTimeRange);

  bool isEmpty = true;              ///< true for an empty segment
  QUrl sourceURL;                   ///< the source file (empty for an empty segment)
  int32_t sourceTrackID = 0;        ///< the track of the source file (0 for an empty segment)
  CompositionTimeMapping timeMapping;  ///< source and target ranges
  /// The source file is a constant-frame-rate copy or a proxy this program made, found to stand
  /// for the file it was made from by whoever placed it: its records of that file's pictures (a
  /// copy's record in each frame, a proxy's of how the file times its pictures) are read. Any
  /// other file is read as ffmpeg reads it, whatever user data or tags it carries.
  bool standsIn = false;

  /// The time of the source that plays at target time T (exact; T should lie in the target range).
  MediaTime sourceTimeForTargetTime(const MediaTime& t) const;
  /// The target time at which source time S plays (the mapping carried on past either end).
  MediaTime targetTimeForSourceTime(const MediaTime& s) const;
  /// A source duration D as it plays on the target (at the segment's speed).
  MediaTime targetDuration(const MediaTime& d) const;

 private:
  CompositionTrackSegment() = default;
};

/// A track of a composition, read-only.
class CompositionTrack {
 public:
  int32_t trackID() const { return trackID_; }          ///< unique in the composition, never 0
  MediaType mediaType() const { return mediaType_; }    ///< video or audio
  /// The segments in target order, contiguous from zero.
  const std::vector<CompositionTrackSegment>& segments() const { return segments_; }
  /// The end of the last segment's target range; zero without segments.
  MediaTime endTime() const;
  /// The segment whose target range holds T, or null.
  const CompositionTrackSegment* segmentForTrackTime(const MediaTime& t) const;

 protected:
  CompositionTrack(int32_t trackID, MediaType mediaType) : trackID_(trackID), mediaType_(mediaType) {}
  /// The index of the last segment that starts at or before T; segments().size() when none does.
  size_t lastSegmentStartingBy(const MediaTime& t) const;
  int32_t trackID_;
  MediaType mediaType_;
  std::vector<CompositionTrackSegment> segments_;
};

/// A composition track that can be edited (see the note at the top of this file).
class MutableCompositionTrack : public CompositionTrack {
 public:
  /// Inserts TIMERANGE of TRACK of ASSET at time AT, moving what lies after AT later; STANDSIN:
  /// the asset is a copy or proxy that stands for its file (`CompositionTrackSegment::standsIn`).
  /// Nothing on success; an error (and no change) when the range, the track's media type or AT is
  /// refused.
  std::optional<MediaError> insertTimeRange(const MediaTimeRange& timeRange, const Asset& asset,
                                            const AssetTrack& track, const MediaTime& at, bool standsIn = false);
  /// Inserts an empty segment over TIMERANGE, moving what lies after its start later.
  std::optional<MediaError> insertEmptyTimeRange(const MediaTimeRange& timeRange);
  /// Gives what lies in TIMERANGE the length DURATION (its sources then play faster or slower)
  /// and moves what follows. The range must lie within the track.
  std::optional<MediaError> scaleTimeRange(const MediaTimeRange& timeRange, const MediaTime& duration);
  /// Removes what lies in TIMERANGE and moves what follows earlier by its length; a segment cut
  /// by its bounds keeps the part of its source outside them. The range must lie within the track.
  std::optional<MediaError> removeTimeRange(const MediaTimeRange& timeRange);
  /// Replaces the segments with SEGMENTS; refused (no change) unless their target ranges are
  /// contiguous from zero, each longer than zero, and every media segment has a numeric source range.
  std::optional<MediaError> setSegments(std::vector<CompositionTrackSegment> segments);

 private:
  friend class MutableComposition;
  using CompositionTrack::CompositionTrack;
  // Index of the segment that starts at T after splitting the one that holds T; size() at the end.
  size_t splitAt(const MediaTime& t);
  // Puts SEGMENT at T (a time within the track or at its end) and moves what follows later.
  void insertSegmentAt(const MediaTime& t, CompositionTrackSegment segment);
};

/// An immutable composition: its tracks and their segments. A plain value, safe to share.
class Composition {
 public:
  /// Every track, in the order they were added.
  std::vector<const CompositionTrack*> tracks() const;
  /// The tracks of TYPE, in the order they were added.
  std::vector<const CompositionTrack*> tracksWithMediaType(MediaType type) const;
  /// The track with TRACKID, or null.
  const CompositionTrack* trackWithTrackID(int32_t trackID) const;
  /// The latest end of any track, empty segments included; zero without tracks.
  MediaTime duration() const;

 protected:
  std::deque<MutableCompositionTrack> tracks_;  // a deque keeps tracks in place as more are added
  int32_t lastTrackID_ = 0;                    // the highest track ID given out
};

/// A composition under construction.
class MutableComposition : public Composition {
 public:
  /// A new, empty track of TYPE with PREFERREDTRACKID when that ID is free and not 0, else the
  /// next free ID (1, 2, 3, ... in the order of creation). Null only when no ID is left.
  MutableCompositionTrack* addMutableTrack(MediaType type, int32_t preferredTrackID = 0);
  /// The track with TRACKID for editing, or null.
  MutableCompositionTrack* mutableTrackWithTrackID(int32_t trackID);
};

}  // namespace tovalen
