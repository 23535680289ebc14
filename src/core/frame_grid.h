// Which picture each frame of a constant frame rate shows, as ffmpeg's conversion chooses.
//
// The one rule every reader of pictures follows (the lane readers of export, playback, the canvas
// and the stills, the constant-frame-rate copy, the thumbnails): a stream's pictures, each with
// its start and the duration its stream states, land on a grid of frames k x FRAME as ffmpeg 5.1's
// conversion to that rate lands them (`ffmpeg -i FILE -r RATE`, its constant-frame-rate sync):
// - A picture lasts its stated duration rounded to whole frames, or, where that rounds to none
//   (more pictures than frames) or none is stated, the stream's own frame duration, at most one
//   frame.
// - It covers the frames from where the frames before it end up to the frame nearest its end.
//   Over a gap of more than 1.1 frames the picture before is held up to the frame nearest 0.6
//   frame before its start.
// - A picture that ends more than 1.1 frames before the next free frame is dropped; one that ends
//   less than that before it still takes that frame.
// So with fewer pictures than frames each picture shows from about the frame nearest its start
// (a 10 fps movie at 24 fps: 0 0 1 1 2 2 2 3 3 4 4 4 5 5 ...), and with more, each frame shows a
// picture that started up to two frames before it (a 60 fps movie at 30 fps: pictures 0 1 2 3 5
// 7 9 ..., 2k - 3 on frame k). The arithmetic is ffmpeg's own: a picture's start in frames kept to
// 2^-16 frame and nudged away from the run's start by 2^-17, the durations and differences in
// double precision, the counts rounded as `lrintf` rounds them.
//
// The rule is stated over a run of pictures from its first frame: what a frame shows depends on
// the pictures before it. `FrameGrid` is that state. `PictureChoice` is what a reader keeps: it
// lands the pictures the reader offers and answers which of them each frame shows, and it settles
// the state where the reader starts in the middle of a run (after a seek), the pictures before
// unknown: it follows the two extremes the state can be in until they meet. Where they have not
// met by the frame asked, pictures that come once a frame or less often take the state without
// delay, denser ones the state with the most; near the run's start, where the delay of dense
// pictures is still growing, the reader is asked to read the run from its start.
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
};

/// The state of ffmpeg's frame-rate conversion over one run of pictures.
class FrameGrid {
 public:
  /// Frames of FRAME (numeric, > 0) at k x FRAME; NOMINAL: the stream's own frame duration, as
  /// ffmpeg takes it from the stream's rate (invalid or not > 0: unknown).
  FrameGrid(const MediaTime& frame, const MediaTime& nominal);

  /// The index of the frame at T: the nearest, the earlier at a tie.
  int64_t frameAt(const MediaTime& t) const;
  /// The index of the last frame that starts before T.
  int64_t lastFrameBefore(const MediaTime& t) const;
  /// The time of frame K.
  MediaTime timeOf(int64_t k) const;
  const MediaTime& frame() const { return frame_; }

  /// Starts a run at frame FIRST: no picture shown yet, its first picture takes FIRST.
  void start(int64_t first);
  /// Lands the next picture of the run (in presentation order) that starts at START and lasts
  /// DURATION as its stream states it (invalid or not > 0: unknown); nothing when it is dropped.
  std::optional<FrameLanding> land(const MediaTime& start, const MediaTime& duration);
  /// The first frame no picture has landed on yet.
  int64_t next() const { return next_; }

  /// START as ffmpeg's conversion counts it, in frames from the run's first frame.
  double framesFromRunStart(const MediaTime& start) const;
  /// The frames a picture of stated DURATION lasts (see the rule above).
  double landedDuration(const MediaTime& duration) const;
  /// Goes on as if the frames before NEXT were decided (a state a reader guesses after a seek).
  void assume(int64_t next) { next_ = next; }
  int64_t runStart() const { return origin_; }

 private:
  MediaTime frame_;
  MediaTime nominal_;
  int extraBits_ = 16;  // the fraction bits ffmpeg keeps of a picture's start in frames
  int64_t next_ = 0;
  int64_t origin_ = 0;
};

/// A reader's choice of picture for each frame, over the pictures it offers in order.
class PictureChoice {
 public:
  enum class Answer {
    More,     ///< the frame is not decided yet: offer the next picture (or say there is none)
    Shown,    ///< the frame shows the picture given (-1: none was offered)
    Restart,  ///< this near the run's start the state is not settled: read the run from its start
  };

  /// Frames of FRAME, pictures of a stream whose own frame duration is NOMINAL (see FrameGrid).
  PictureChoice(const MediaTime& frame, const MediaTime& nominal);

  const FrameGrid& grid() const { return followed_.grid; }
  /// Starts a run at its first frame FIRST, its first picture offered next.
  void startRun(int64_t first);
  /// Starts in the middle of the run that started at frame RUNFIRST: the pictures offered next
  /// follow others that are not.
  void resumeRun(int64_t runFirst);
  /// Offers the next picture, ID (increasing), starting at START and lasting DURATION as its
  /// stream states it.
  void offer(int64_t id, const MediaTime& start, const MediaTime& duration);
  /// No picture follows the last one offered: it stays on every later frame.
  void endPictures() { ended_ = true; }
  bool ended() const { return ended_; }
  /// Which picture frame K shows. Frames before the first picture show it.
  Answer decide(int64_t k, int64_t* id);
  /// The earliest picture a frame from the last one decided on may still show (-1: none).
  int64_t oldestKept() const;

 private:
  struct Span {
    int64_t id, from, end;
  };
  struct Track {
    FrameGrid grid;
    std::deque<Span> spans;
    int64_t lastShown = -1;
    void land(int64_t id, const MediaTime& start, const MediaTime& duration);
    std::optional<int64_t> shown(int64_t k, bool ended) const;
    void forgetBefore(int64_t k);
  };
  void follow(Track&& track);

  Track followed_;               // the state followed (without delay, while unsettled)
  std::optional<Track> delayed_;  // while unsettled after a resume: the state with the most delay
  bool awaitingFirst_ = false;    // resumed: the next picture offered seeds both states
  bool ended_ = false;
  int64_t runFirst_ = 0;
  double firstStart_ = 0, lastStart_ = 0;  // in frames, of the pictures offered since the resume
  int64_t offered_ = 0;
};

}  // namespace tovalen
