// Which picture each frame of a constant frame rate shows.
//
// The one rule every reader of pictures follows (the lane readers of export, playback, the canvas
// and the stills, the constant-frame-rate copy, the thumbnails): a stream's pictures, each with
// its start and the duration its stream states, land on a grid of frames k x FRAME.
// - Where pictures come once a frame or less often, as ffmpeg 5.1's conversion to that rate lands
//   them (`ffmpeg -i FILE -r RATE`, its constant-frame-rate sync): a picture lasts its stated
//   duration rounded to whole frames (where that is none, or none is stated, the stream's own
//   frame, at most one frame) and covers the frames from where the ones before it end up to the
//   frame nearest its end; over a gap of more than 1.1 frames the picture offered before it (shown
//   or not) is held up to the frame nearest 0.6 frame before its start. A 10 fps movie at 24 fps:
//   0 0 1 1 2 2 2 3 3 4 4 4 5 5 ..., picture 2 from frame 4 (0.167 s), picture 4 still on frame 11
//   (0.458 s). A stream that states its clock as its rate (an MPEG-TS of jittered pictures,
//   90000/1) has a tick for its own frame: each of its pictures shows on a frame of its own, or,
//   where its frames all hold the one before, on those over which the next one holds it.
// - Where they come more often (a 60 fps movie in a 30 fps project, a clip at 1.5x), each frame
//   shows the picture whose start is nearest it, the earlier at a tie, and the others show on no
//   frame. ffmpeg's conversion lets such pictures fall behind their frames by up to 1.1 frames
//   more than their duration (a 60 fps movie at 30 fps: pictures 0 1 2 3 5 7 9 ..., 2k - 3 on
//   frame k, 50 ms behind its sound); that is not followed: pictures stay in step with their sound.
//   A picture of a stream whose own frame is longer than a frame is never taken for one of these,
//   however early it comes after one that came late.
// The arithmetic of the first case is ffmpeg's own: a picture's start in frames kept to 2^-16
// frame and nudged away from the run's start by 2^-17, durations and differences in double
// precision, the counts rounded as `lrintf` rounds them.
//
// The frames a picture covers depend on the picture before it (where that one's frames end): the
// rule is stated over a run of pictures from the run's first frame, and `FrameGrid` is its state.
// `PictureChoice` is what a reader keeps: it lands the pictures the reader offers and answers which
// of them each frame shows. A reader that starts in the middle of a run (after a seek) starts from
// the picture showing a few frames before the one it wants: the state settles on its first
// picture, which lands as if the frames before it had ended at its start.
#pragma once

#include "core/media_time.h"

#include <cstdint>
#include <deque>
#include <optional>

namespace tovalen {

/// The frames one picture covers.
struct FrameLanding {
  int64_t held = 0;   ///< frames [held, first) show the picture before this one, held over a gap
  int64_t first = 0;  ///< the first frame that shows this picture
  int64_t end = 0;    ///< the frame after the last that shows it
  /// The picture takes the last frame decided (first == next() - 1 before it landed) from the
  /// picture that showed there: it starts nearer to it.
  bool takesLastFrame = false;
};

/// The state of the rule over one run of pictures.
class FrameGrid {
 public:
  /// Frames of FRAME (numeric, > 0) at k x FRAME; NOMINAL: the stream's own frame duration, as
  /// ffmpeg takes it from the stream's rate (invalid or not > 0: unknown).
  FrameGrid(const MediaTime& frame, const MediaTime& nominal);

  /// The index of the frame at T: the nearest, the earlier at a tie.
  int64_t frameAt(const MediaTime& t) const;
  /// The index of the last frame that starts before T.
  int64_t lastFrameBefore(const MediaTime& t) const;
  /// The frame a picture that starts at T and begins the frames lands on: the nearest, the later at
  /// a tie (a start nudged off the frame's half, as ffmpeg's conversion nudges it).
  int64_t frameStarting(const MediaTime& t) const;
  /// The time of frame K.
  MediaTime timeOf(int64_t k) const;
  const MediaTime& frame() const { return frame_; }

  /// Starts a run at frame FIRST: no picture shown yet, its first picture takes FIRST.
  void start(int64_t first);
  /// Starts in the middle of the run that started at frame FIRST, before a picture whose
  /// predecessors are not known: it lands as if the frames before it had ended at its start.
  void resume(int64_t first);
  /// Lands the next picture of the run (in presentation order) that starts at START and lasts
  /// DURATION as its stream states it (invalid or not > 0: unknown); nothing when it shows on no
  /// frame.
  std::optional<FrameLanding> land(const MediaTime& start, const MediaTime& duration);
  /// The first frame no picture has landed on yet.
  int64_t next() const { return next_; }
  /// The stream's own frame duration from here on (see the constructor).
  void setNominal(const MediaTime& nominal) { nominal_ = nominal; }

 private:
  // START in frames from the run's first frame, as ffmpeg's conversion counts it.
  double framesFromRunStart(const MediaTime& start) const;
  // The frames a picture of stated DURATION lasts.
  double landedDuration(const MediaTime& duration) const;

  MediaTime frame_;
  MediaTime nominal_;
  int extraBits_ = 16;    // the fraction bits ffmpeg keeps of a picture's start in frames
  int64_t next_ = 0;
  int64_t origin_ = 0;    // the run's first frame
  bool resuming_ = false;  // the next picture's predecessors are not known
  bool shown_ = false;     // a picture holds frame next_ - 1
  double lastStart_ = 0;   // the start, in frames from the origin, of the picture on frame next_ - 1
};

/// A reader's choice of picture for each frame, over the pictures it offers in order.
class PictureChoice {
 public:
  /// Frames of FRAME, pictures of a stream whose own frame duration is NOMINAL (see FrameGrid).
  PictureChoice(const MediaTime& frame, const MediaTime& nominal);

  const FrameGrid& grid() const { return grid_; }
  /// Starts a run at its first frame FIRST, its first picture offered next.
  void startRun(int64_t first);
  /// Starts in the middle of the run that started at frame FIRST: the pictures offered next
  /// follow others that are not.
  void resumeRun(int64_t first);
  /// Offers the next picture, ID (increasing), starting at START and lasting DURATION as its
  /// stream states it.
  void offer(int64_t id, const MediaTime& start, const MediaTime& duration);
  /// The stream's own frame duration for the pictures offered from here on.
  void setNominal(const MediaTime& nominal) { grid_.setNominal(nominal); }
  /// No picture follows the last one offered: it stays on every later frame.
  void endPictures() { ended_ = true; }
  bool ended() const { return ended_; }
  /// Whether frame K is decided: a later picture may still take it, until one lands after it.
  bool decides(int64_t k) const;
  /// The picture frame K shows once decided (-1: none was offered). Frames before the first
  /// picture show it; frames after the last, once no picture follows, show the last.
  int64_t shown(int64_t k) const;
  /// Forgets what the frames before K showed: no frame before K is asked for again.
  void forgetBefore(int64_t k);
  /// Whether frame K can still be answered.
  bool keeps(int64_t k) const { return spans_.empty() || !(k < spans_.front().from); }
  /// The earliest picture a kept frame shows (-1: none).
  int64_t oldestKept() const { return spans_.empty() ? -1 : spans_.front().id; }

 private:
  struct Span {
    int64_t id, from, end;
  };

  FrameGrid grid_;
  std::deque<Span> spans_;
  int64_t lastOffered_ = -1;  // the picture offered last, which frames held over a gap show
  bool ended_ = false;
};

}  // namespace tovalen
