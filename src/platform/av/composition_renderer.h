// CompositionRenderer: renders a composition offline, frame by frame and buffer by buffer.
//
// Design:
// - Video: one output frame every frame duration of the video composition, at times
//   start + k x frameDuration while before the end of the range read. For each frame the renderer
//   finds the instruction for the time, decodes the frame of every required composition track
//   that shows at that time (the segment's time mapping gives the source time, so a scaled
//   segment plays its source faster or slower; an empty segment gives no frame), asks the
//   compositor for the frame and waits for it. A time no instruction covers gives an opaque black
//   frame. Frames carry their composition time as pts and the frame duration.
// - A renderer set to pass whole source frames asks the compositor first whether one source
//   alone makes the frame; a YUV 4:2:0 source frame of the render size's shape is then the output
//   as it is (libswscale scales it when the sizes differ), so a plain cut of a clip is encoded
//   from its decoded planes without a round trip through RGBA.
// - Audio: interleaved float PCM at the settings' rate and channel count, in buffers of a fixed
//   number of frames (the last one shorter), timed from the range start. Every audio track of the
//   composition is decoded segment by segment (empty segments are silence; a scaled segment is
//   time-stretched, its pitch kept, `audio_time_stretch.h`), multiplied by its volume from the audio mix at each
//   sample and summed. A composition without audio gives silence for the whole range.
// - Sources are opened lazily, one reader per composition track and segment, and read forward;
//   a time before the current one, or far after it, reopens the reader there. Video and audio
//   keep separate state, so one thread may pull video while another pulls audio (the two lanes of
//   a MediaPump). Each side is called by one thread at a time.
// - `cancel` works from any thread at any time: the next pull (and a wait for the compositor)
//   ends with the cancelled error, and the compositor is asked to drop its pending requests.
// - Failures (a source that cannot be opened or decoded, a compositor error) end the side that
//   met them with that error; nothing is skipped silently.
#pragma once

#include "core/media_error.h"
#include "core/media_time.h"
#include "platform/av/audio_mix.h"
#include "platform/av/composition.h"
#include "platform/av/media_pump.h"
#include "platform/av/player_item.h"
#include "platform/av/video_composition.h"

#include <atomic>
#include <memory>
#include <optional>

namespace tovalen {

/// The PCM a renderer delivers: interleaved 32-bit float.
struct CompositionAudioSettings {
  int sampleRate = 48000;      ///< samples per second per channel
  int channelCount = 2;        ///< channels (sources are up- or down-mixed)
  int framesPerBuffer = 1024;  ///< samples per channel in each buffer but the last
};

class CompositionRenderer {
 public:
  /// A renderer of COMPOSITION drawn through VIDEOCOMPOSITION (null: no video) and mixed with
  /// AUDIOMIX (null: every track at full volume). Opens nothing yet.
  CompositionRenderer(std::shared_ptr<const Composition> composition,
                      std::shared_ptr<const VideoComposition> videoComposition,
                      std::shared_ptr<const AudioMix> audioMix);
  /// A renderer of ITEM's composition, video composition and audio mix (as set now).
  explicit CompositionRenderer(const PlayerItem& item);
  ~CompositionRenderer();
  CompositionRenderer(const CompositionRenderer&) = delete;
  CompositionRenderer& operator=(const CompositionRenderer&) = delete;

  /// Restricts reading to RANGE of composition time (before the first pull). Invalid, or an
  /// infinite duration: from RANGE's start (or zero) to the composition's end.
  void setTimeRange(const MediaTimeRange& range);
  /// The range read: the range set, or the whole composition.
  MediaTimeRange timeRange() const;
  /// Sets the PCM format (before the first audio pull); rates and counts below 1 are refused.
  void setAudioSettings(const CompositionAudioSettings& settings);
  const CompositionAudioSettings& audioSettings() const { return audioSettings_; }  ///< the PCM format

  /// Mixes with MIX (null: every track at full volume) from the next audio buffer on; called by
  /// the thread that pulls the audio.
  void setAudioMix(std::shared_ptr<const AudioMix> mix);

  /// Lets the video side hand out a source frame itself where the compositor says it alone makes
  /// the frame (`VideoCompositing::wholeFrameSourceTrack`) and it is YUV 4:2:0 of the render
  /// size's shape: such output frames are that YUV picture (scaled to the render size when it
  /// differs, its colour description kept), undrawn but for what the compositor's
  /// `finishWholeFrame` does to it in YUV (a lookup table). The compositor may also hand out
  /// frames it drew in YUV 4:2:0 (`VideoCompositionRenderContext::acceptsYuvFrames`); every other
  /// frame stays RGBA8. Off unless set; before the first pull. For a consumer that encodes YUV
  /// again (an export).
  void setPassesWholeSourceFrames(bool passes);

  /// The next output frame (a Frame), the end, or the error that stopped the video. An error
  /// when there is no video composition or it names no compositor.
  MediaPull nextVideoFrame();
  /// The composed frame at composition time TIME, whatever was read before (a still-frame grab).
  /// A track that plays a source at TIME whose picture cannot be had there fails it, naming the
  /// file and the time: the frame would show what lies behind that picture.
  MediaResult<Frame> frameAtTime(const MediaTime& time);
  /// The next buffer of PCM (an AudioBuffer), the end, or the error that stopped the audio.
  MediaPull nextAudioBuffer();

  /// A MediaPump source yielding nextVideoFrame(); the renderer must outlive the pump's run.
  MediaSource videoSource();
  /// A MediaPump source yielding nextAudioBuffer(); the renderer must outlive the pump's run.
  MediaSource audioSource();

  /// Stops rendering (any thread, any time).
  void cancel();
  /// Whether cancel() was called.
  bool isCancelled() const { return cancelled_.load(); }

 private:
  struct VideoSide;
  struct AudioSide;
  MediaError cancelledError() const;

  std::shared_ptr<const Composition> composition_;
  std::shared_ptr<const VideoComposition> videoComposition_;
  std::shared_ptr<const AudioMix> audioMix_;
  MediaTimeRange range_;
  CompositionAudioSettings audioSettings_;
  bool passesWholeSourceFrames_ = false;
  std::atomic<bool> cancelled_{false};
  std::unique_ptr<VideoSide> video_;
  std::unique_ptr<AudioSide> audio_;
};

}  // namespace tovalen
