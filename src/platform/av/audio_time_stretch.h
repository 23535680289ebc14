// Changes the speed of interleaved float PCM while keeping its pitch, where a composition segment
// plays its source faster or slower and where the player plays at another rate.
//
// The stretch is waveform-similarity overlap-add: frames of 20 ms are taken from the input and laid
// down overlapping by half under a Hann window, one every 10 ms of output; each is taken from
// within 12.5 ms of where the output's own time says, where it best continues the frame before it
// (the nearer that time the better, among places that continue it about as well), and a frame
// near the start of a sound exactly there. The output keeps in step with the input: output sample
// k carries the sound of input sample k x speed, onsets to within a few milliseconds, however
// long the stretch runs (no frame's choice is carried over to the next), and when the input ends
// the output has exactly its length divided by the speed.
//
// A frame holds 20 ms of input, but in the overlap-adds that carry it it lasts 20 ms / speed of
// output, so a frame placed by its middle sounds what lies in its second half early when slowed
// down (up to 10 ms x (1 / speed - 1)), and what lies in its first half early when sped up (up to
// 10 ms x (1 - 1 / speed)); the ear takes the first sound of a beat for its moment. Each frame is
// therefore placed by a point away from its middle, the farther the more the speed differs from 1
// (about three quarters of the way into the frame at half speed, a quarter at four times): an
// onset is first heard within a few milliseconds of its time at any speed from 0.1 to 4.
#pragma once

#include "core/media_error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tovalen {

class AudioTimeStretch {
 public:
  /// A stretcher that plays SPEED times as fast (> 0) for RATE samples per second in CHANNELS.
  static MediaResult<std::unique_ptr<AudioTimeStretch>> create(double speed, int rate, int channels);
  ~AudioTimeStretch();
  AudioTimeStretch(const AudioTimeStretch&) = delete;
  AudioTimeStretch& operator=(const AudioTimeStretch&) = delete;

  /// Feeds FRAMES samples per channel from SAMPLES (interleaved); FRAMES 0 marks the end of the input.
  std::optional<MediaError> push(const float* samples, int frames);
  /// Appends the stretched samples ready so far (interleaved) to OUT.
  std::optional<MediaError> pull(std::vector<float>& out);

 private:
  AudioTimeStretch() = default;
  // Where frame N's first sample would be taken from if it were placed exactly, in input samples.
  int64_t nominalStart(int64_t n) const;
  // Input sample I of channel C (silence outside what was pushed), and the channels' sum at I.
  float sampleAt(int64_t i, int c) const;
  float monoAt(int64_t i) const;
  // Where the frame nominally at NOMINAL is taken from: the start within the search range whose
  // first half best matches what follows the previous frame, the nearer NOMINAL the better.
  int64_t bestStart(int64_t nominal) const;
  // Whether the input from FROM to TO holds the start of a sound.
  bool onsetNear(int64_t from, int64_t to) const;
  // Lays down every frame the input pushed so far allows.
  void run();
  // Forgets input that no later frame can reach.
  void dropConsumed();

  double speed_ = 1;
  int channels_ = 0;
  int window_ = 0;  // frame length in samples, even
  int hop_ = 0;     // window_ / 2: output samples per frame
  int search_ = 0;  // how far a frame may move from its nominal start, in samples
  int history_ = 0; // how far before a frame's search range onsets are measured against, in samples
  double anchor_ = 0;  // the depth in a frame placed exactly on its output time, in samples
  std::vector<float> hann_;
  std::vector<float> input_;  // interleaved, from input sample inputBase_ on
  std::vector<float> mono_;   // the channels' sum of input_
  int64_t inputBase_ = 0;
  int64_t inputEnd_ = 0;      // input samples pushed
  bool ended_ = false;
  int64_t frame_ = 0;         // the next frame to lay down
  int64_t previousStart_ = 0; // where the previous frame was taken from
  std::vector<float> tail_;   // the previous frame's second half under its window, interleaved
  int64_t produced_ = 0;      // output samples handed out or ready
  std::vector<float> ready_;  // output not pulled yet, interleaved
};

}  // namespace tovalen
