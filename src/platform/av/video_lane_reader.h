// Decoded pictures of one composition video track at composition times, and the pieces of a
// composed frame that every reader of a video composition needs (the source format a compositor
// takes, the black frame where no instruction covers).
//
// A lane reads forward through the segment its times fall in: asked for a time, it gives the
// source picture of the output frame at that time, turned upright by its track's display matrix
// (so every size taken from it is the upright one). Read for frames of a known duration, that is
// the picture nearest the frame's time, as ffmpeg's conversion puts each picture on the frame
// nearest its start: the latest that starts less than half a frame after the time, within the
// segment (the export, playback, the canvas and the stills all read so, and show the same picture
// on a frame); else the picture showing at the time (the latest at or before it). Where the
// segment's source has no picture yet, its first picture shows. The reader opens again where a
// time goes back past the picture held or changes segment (within the segment it reads, the open
// demuxer and decoder seek instead; the segments after it that go on through the same track of
// the same file, such as a clip's first or last picture held or the next piece of a clip split
// in two, are read on). A reader opened in the middle of a source decodes forward from the key
// frame before the time to the exact picture; a time far ahead is decoded on to without
// converting the pictures in between, or sought when a key frame lies between. One thread at a
// time.
//
// A LaneReaderShelf keeps the readers of one item between stretches of playback, so that a seek
// goes on with the files and decoders its lanes have open.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/asset_reader.h"
#include "platform/av/composition.h"
#include "platform/av/frame.h"
#include "platform/av/video_composition.h"

#include <atomic>
#include <condition_variable>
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

  SegmentLane lane_;
  PixelFormat format_;
  MediaTime halfFrame_;  // half the output frame: how far after a time a picture may start and show
  MediaTime frame_;
  LaneShare share_;
  VideoTrackOutput* output_ = nullptr;
  std::optional<Frame> current_;  // the picture shown at the source time last asked for
  std::optional<Frame> next_;     // the frame after it, read ahead (unless nextUnread_)
  bool nextUnread_ = false;       // the frame after current_ is not read yet
  MediaTime lastSourceTime_;      // the source time last asked for
  MediaTime readEnd_;             // the source time the open reader reads to
  bool readingAhead_ = true;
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
