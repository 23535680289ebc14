// Decoded pictures of one composition video track at composition times, and the pieces of a
// composed frame that every reader of a video composition needs (the source format a compositor
// takes, the black frame where no instruction covers).
//
// A lane reads forward through the segment its times fall in: asked for a time, it gives the
// source picture of the output frame at that time, turned upright by its track's display matrix
// (so every size taken from it is the upright one). Read for frames of a known duration, the
// frame at a time is the one nearest it (within the time's segment), and the picture it shows is
// the one ffmpeg's conversion to that frame rate shows there (core/frame_grid.h): the pictures
// of a run of segments that go on through the same track of the same file (a clip's first or
// last picture held, the clip, the next piece of it after a cut) land on the frames from the
// run's first frame at their times on the timeline, at the clip's speed, so the export, playback,
// the canvas and the stills all show the same picture on a frame. A reader that starts in the
// middle of a run settles which pictures the frames before showed from a few frames earlier, or
// reads the run from its start where that is not settled. Read for no frame, it gives the picture
// showing at the time (the latest at or before it); where the segment's source has no picture
// yet, its first picture shows. The reader opens again where a time goes back past the pictures
// it keeps or changes run (within the run it reads, the open demuxer and decoder seek instead).
// A reader opened in the middle of a source decodes forward from the key frame before the time
// to the exact picture; a time far ahead is decoded on to without converting the pictures in
// between, or sought when a key frame lies between. One thread at a time.
//
// A LaneReaderShelf keeps the readers of one item between stretches of playback, so that a seek
// goes on with the files and decoders its lanes have open.
#pragma once

#include "core/frame_grid.h"
#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/asset_reader.h"
#include "platform/av/composition.h"
#include "platform/av/frame.h"
#include "platform/av/video_composition.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace tovalen {

/// One composition track as a reader reads it: forward through the segment it is in.
struct SegmentLane {
  const CompositionTrack* track = nullptr;
  const CompositionTrackSegment* segment = nullptr;  ///< the segment the reader reads, null when none
  std::unique_ptr<AssetReader> reader;                ///< reads that segment's source

  /// Opens a reader of SEGMENT's source from SOURCETIME to READEND (invalid: the end of its source
  /// range; no output added yet), with the source track; segment stays null until the caller is
  /// done.
  MediaResult<AssetTrack> openReader(const CompositionTrackSegment& segment, const MediaTime& sourceTime,
                                     const MediaTime& readEnd = MediaTime::invalid());
};

/// What one of several lane readers decoding at once may take of the machine.
struct LaneShare {
  int threads = 0;             ///< decoder threads (0: as many as suit one decoder alone)
  int64_t readAheadBytes = 0;  ///< pictures read ahead (0: the reader's own bound)
};

class VideoLaneReader {
 public:
  /// A reader of TRACK (which must outlive it) delivering pictures in FORMAT for output frames of
  /// FRAME (each time asked for shows the picture nearest it; invalid: the picture showing at
  /// it), within SHARE. Opens nothing yet.
  VideoLaneReader(const CompositionTrack& track, PixelFormat format, const MediaTime& frame = MediaTime::invalid(),
                  LaneShare share = {});

  /// The picture of the track at composition time T: nothing where the track is empty at T (or
  /// its source has no picture yet), the error where the source cannot be read. Gives up with
  /// nothing, the reader still usable, once STOP (if given) becomes true.
  MediaResult<std::optional<Frame>> frameAt(const MediaTime& t, const std::atomic<bool>* stop = nullptr);
  /// Whether the decoder reads pictures ahead of the times asked for (the default), or decodes
  /// only the pictures asked for: a paused player's seeks each want one picture, and the next
  /// seek would wait for the one decoded ahead. Kept across the sources the reader opens.
  void setReadingAhead(bool on);
  const CompositionTrack& track() const { return *lane_.track; }  ///< the track read
  PixelFormat format() const { return format_; }                   ///< the format delivered
  const MediaTime& frame() const { return frame_; }                ///< the output frame read for

 private:
  std::optional<MediaError> open(const CompositionTrackSegment& segment, const MediaTime& sourceTime);
  std::optional<MediaError> pull(std::optional<Frame>& into);
  // Read for frames: the picture of frame K of SEGMENT's run.
  MediaResult<std::optional<Frame>> pictureOfFrame(const CompositionTrackSegment& segment, int64_t k,
                                                   const std::atomic<bool>* stop);
  // Opens the run of SEGMENT for frame K: from the run's start, or a few frames before K, where the
  // pictures read settle the state.
  std::optional<MediaError> openRun(const CompositionTrackSegment& segment, int64_t k);
  // Where a picture of the run plays on the timeline, and for how long.
  MediaTime targetStart(const Frame& picture) const;
  // Where the file's picture that PICTURE shows starts, in source time.
  MediaTime fileStart(const Frame& picture) const;
  MediaTime targetDuration(const Frame& picture) const;
  // The segment of the run that maps the run's pictures: the one holding SOURCETIME with the
  // longest source range (a held picture's segment stretches a single tick), else the longest.
  const CompositionTrackSegment& mapping(const MediaTime& sourceTime) const;

  SegmentLane lane_;
  PixelFormat format_;
  MediaTime frame_;
  LaneShare share_;
  VideoTrackOutput* output_ = nullptr;
  std::optional<Frame> current_;  // read for no frame: the picture shown at the source time last asked for
  std::optional<Frame> next_;     // the frame after it, read ahead (unless nextUnread_)
  bool nextUnread_ = false;       // the frame after current_ is not read yet
  MediaTime lastSourceTime_;      // the source time last asked for
  MediaTime readEnd_;             // the source time the open reader reads to
  bool readingAhead_ = true;
  // Read for frames.
  std::optional<FrameGrid> frames_;        // the output frames
  std::optional<PictureChoice> choice_;    // which picture each frame of the run shows
  std::deque<std::pair<int64_t, Frame>> pictures_;  // the pictures of the run a frame may still show
  int64_t nextPicture_ = 0;                // the number of the next picture read
  size_t runFirst_ = 0, runLast_ = 0;      // the run's segments
  int64_t runFirstFrame_ = 0;              // its first frame
  int64_t lastFrame_ = 0;                  // the frame last asked for
  MediaTime guessedFrame_;                 // the track's own frame duration as ffmpeg takes it
  std::optional<MediaTime> statedDuration_;  // a proxy's record of what its file's pictures state
  std::optional<MediaTime> statedFirst_;   // a proxy's record of where its file's first picture starts
  MediaTime trackStart_;                   // where the track read starts
  MediaTime lastCopied_;                   // a copy's: the start of the file's picture last offered
  std::optional<Frame> pending_;           // a picture read ahead when the run opened, not taken yet
};

/// The lane readers of one item, lent to one stretch of playback at a time. Thread-safe.
class LaneReaderShelf {
 public:
  /// The reader of TRACK in FORMAT for frames of FRAME kept here, or a new one within SHARE. While
  /// an earlier stretch still has the track's reader, waits for it to come back, unless STOP is or
  /// becomes true (then null).
  std::unique_ptr<VideoLaneReader> take(const CompositionTrack& track, PixelFormat format, const MediaTime& frame,
                                        const std::atomic<bool>& stop, LaneShare share = {});
  /// Keeps READER for the next stretch (null: its track's reader is gone, a new one will be made).
  void giveBack(const CompositionTrack& track, std::unique_ptr<VideoLaneReader> reader);
  /// Wakes every take() waiting, so it sees its STOP.
  void wakeWaiting();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<const CompositionTrack*, std::unique_ptr<VideoLaneReader>> kept_;
  std::set<const CompositionTrack*> lent_;
};

/// True when A and B show the same pictures at every time: their segments play the same ranges
/// of the same tracks of the same files at the same times. Such tracks can share one reader.
bool showSamePictures(const CompositionTrack& a, const CompositionTrack& b);

/// The share of each of LANES readers decoding at once: everything for one alone, else a share
/// of the cores (at least one thread) and of one read-ahead budget (at least one picture). Each
/// frame thread holds a decoder state and pictures of its own, and each reader its pictures read
/// ahead, so many lanes with a full set each take gigabytes.
LaneShare laneShare(size_t lanes);

/// The source format for COMPOSITOR: the first of RGBA8 and YUV 4:2:0 (what readers deliver)
/// among the formats it takes, else RGBA8.
PixelFormat sourceFormatFor(const VideoCompositing& compositor);

/// An opaque black frame of CONTEXT's size (from its pool while it has frames, else a new one).
/// Throws std::bad_alloc when no frame can be made.
Frame opaqueBlackFrame(VideoCompositionRenderContext& context);

}  // namespace tovalen
