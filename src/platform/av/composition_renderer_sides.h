// The two halves of CompositionRenderer, each with its own readers: the video side composes
// frames through the compositor, the audio side mixes PCM. Private to the renderer.
#pragma once

#include "platform/av/asset_reader.h"
#include "platform/av/audio_time_stretch.h"
#include "platform/av/composition_renderer.h"
#include "platform/av/frame_converter.h"
#include "platform/av/video_lane_reader.h"

#include <map>
#include <mutex>
#include <vector>

namespace tovalen {

struct CompositionRenderer::VideoSide {
  VideoSide(const CompositionRenderer& renderer);
  // The composed frame at T; an error stops nothing by itself (the caller keeps it). With
  // EVERYPICTURE, a track that plays a source at T whose reader gives no picture there fails the
  // frame (see frameAtTime()).
  MediaResult<Frame> frameAt(const MediaTime& t, bool everyPicture = false);
  // The frame of composition track TRACKID at T: nothing where it is empty or has no such track.
  MediaResult<std::optional<Frame>> sourceFrame(int32_t trackID, const MediaTime& t);
  void cancel();
  // SOURCE as the whole output frame (scaled to the render size), when it can be.
  std::optional<Frame> wholeFrame(const Frame& source);

  const CompositionRenderer& renderer;
  FrameConverter scaler;  // for whole source frames of another size
  std::shared_ptr<VideoCompositing> compositor;
  std::shared_ptr<VideoCompositionRenderContext> context;
  PixelFormat sourceFormat = PixelFormat::RGBA8;
  std::map<int32_t, VideoLaneReader> lanes;
  // Tracks that show the same pictures as one with a reader in `lanes` read through that one.
  std::map<int32_t, int32_t> sameAs;
  int64_t nextIndex = 0;                   // of the next frame of nextVideoFrame()
  std::optional<MediaError> failure;       // what stopped nextVideoFrame()
  std::mutex inflightMutex;                // guards inflight against cancel()
  std::shared_ptr<VideoCompositionRequest> inflight;
};

struct CompositionRenderer::AudioSide {
  // One composition audio track, read forward through the segment it is in.
  struct Lane : SegmentLane {
    AudioTrackOutput* output = nullptr;
    std::unique_ptr<AudioTimeStretch> stretch;  // for a segment that plays faster or slower
    bool sourceEnded = false;
    int64_t offset = 0;          // composition sample minus source sample (unscaled segments)
    std::optional<AudioBuffer> held;  // decoded, not placed yet (it starts after what is needed)
    int64_t heldAt = 0;          // composition sample where held starts
    std::vector<float> pending;  // decoded samples not used yet, interleaved
    int64_t pendingStart = 0;    // composition sample of pending's first sample
    int64_t nextPosition = -1;   // composition sample that follows what was delivered

    int64_t pendingEnd(int channelCount) const { return pendingStart + static_cast<int64_t>(pending.size()) / channelCount; }
  };

  AudioSide(const CompositionRenderer& renderer);
  MediaPull next();
  // Adds COUNT samples of LANE from composition sample FROM, times their volume, into MIX.
  std::optional<MediaError> mixLane(Lane& lane, int64_t from, int count, float* mix);
  // Writes COUNT samples of SEGMENT from composition sample FROM into OUT (which holds zeros).
  std::optional<MediaError> readSegment(Lane& lane, const CompositionTrackSegment& segment, int64_t from, int count,
                                        float* out);
  std::optional<MediaError> open(Lane& lane, const CompositionTrackSegment& segment, int64_t from);
  // Decodes the next block of LANE's segment (into held, or stretched into pending); false at its end.
  MediaResult<bool> decodeMore(Lane& lane);
  // Puts LANE's held block into pending at its place.
  void placeHeld(Lane& lane);
  int64_t sampleAt(const MediaTime& t) const;

  const CompositionRenderer& renderer;
  int rate = 0;
  int channels = 0;
  int64_t position = 0;  // composition sample of the next buffer
  int64_t end = 0;       // composition sample where the range ends
  bool started = false;
  std::vector<Lane> lanes;
  std::shared_ptr<const AudioMix> mix;
  std::vector<float> gains;
  std::vector<float> scratch;
  std::optional<MediaError> failure;
};

}  // namespace tovalen
