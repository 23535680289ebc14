// The two halves of CompositionRenderer, each with its own readers: the video side composes
// frames through the compositor, the audio side mixes PCM. Private to the renderer.
#pragma once

#include "platform/av/asset_reader.h"
#include "platform/av/audio_time_stretch.h"
#include "platform/av/composition_renderer.h"

#include <map>
#include <mutex>
#include <vector>

namespace tovalen {

/// One composition track as a side reads it: forward through the segment it is in.
struct SegmentLane {
  const CompositionTrack* track = nullptr;
  const CompositionTrackSegment* segment = nullptr;  ///< the segment the reader reads, null when none
  std::unique_ptr<AssetReader> reader;                ///< reads that segment's source

  /// Opens a reader of SEGMENT's source from SOURCETIME to the end of its source range (no
  /// output added yet), with the source track; segment stays null until the caller is done.
  MediaResult<AssetTrack> openReader(const CompositionTrackSegment& segment, const MediaTime& sourceTime);
};

struct CompositionRenderer::VideoSide {
  struct Lane : SegmentLane {
    VideoTrackOutput* output = nullptr;
    std::optional<Frame> current;  // the latest frame at or before the source time last asked for
    std::optional<Frame> next;     // the frame after it, read ahead
    MediaTime lastSourceTime;      // the source time last asked for
  };

  VideoSide(const CompositionRenderer& renderer);
  // The composed frame at T; an error stops nothing by itself (the caller keeps it).
  MediaResult<Frame> frameAt(const MediaTime& t);
  // The frame of composition track TRACKID at T: nothing where it is empty or has no such track.
  MediaResult<std::optional<Frame>> sourceFrame(int32_t trackID, const MediaTime& t);
  std::optional<MediaError> open(Lane& lane, const CompositionTrackSegment& segment, const MediaTime& sourceTime);
  std::optional<MediaError> pull(Lane& lane, std::optional<Frame>& into);
  Frame blackFrame();
  void cancel();

  const CompositionRenderer& renderer;
  std::shared_ptr<VideoCompositing> compositor;
  std::shared_ptr<VideoCompositionRenderContext> context;
  PixelFormat sourceFormat = PixelFormat::RGBA8;
  std::map<int32_t, Lane> lanes;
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

    int64_t pendingEnd(int channels) const { return pendingStart + static_cast<int64_t>(pending.size()) / channels; }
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
