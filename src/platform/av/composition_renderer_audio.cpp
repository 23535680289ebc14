// The renderer's audio side: every audio track of the composition decoded segment by segment,
// weighted by the mix's volumes and summed into interleaved float PCM.
//
// Samples are counted in composition time: sample n lies at n / rate seconds. An unscaled segment
// places its source's blocks by their own times (a hole in the source is silence); a segment that
// plays faster or slower goes through a time stretcher and plays its source's samples back to back.
#include "platform/av/composition_renderer_sides.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

// Keeps only a reference to the renderer, which must outlive this side. Settings, range and tracks
// are read at the first next(), not here.
CompositionRenderer::AudioSide::AudioSide(const CompositionRenderer& r) : renderer(r) {}

// Needs rate, which next() sets before its first conversion. A time that is not numeric counts as
// sample 0.
int64_t CompositionRenderer::AudioSide::sampleAt(const MediaTime& t) const {
  return t.isNumeric() ? t.convertScale(rate).value() : 0;
}

// The first call fixes the format, the range in samples and one lane per audio track; later calls
// go on from position. A lane's error is kept and returned again by each later call, and position
// moves only after all lanes are summed.
MediaPull CompositionRenderer::AudioSide::next() {
  if (failure) return *failure;
  if (!started) {
    started = true;
    rate = renderer.audioSettings_.sampleRate;
    channels = renderer.audioSettings_.channelCount;
    const MediaTimeRange range = renderer.timeRange();
    position = sampleAt(range.start);
    end = sampleAt(range.end());
    for (const CompositionTrack* track : renderer.composition_->tracksWithMediaType(MediaType::Audio)) {
      lanes.emplace_back();
      lanes.back().track = track;
    }
    mix = renderer.audioMix_;
  }
  if (position >= end) return MediaSourceEnd{};
  // The last buffer takes what is left: one second at 48000 in buffers of 1024 gives 46 full ones
  // (47104 samples) and one of 896.
  const int count = static_cast<int>(std::min<int64_t>(renderer.audioSettings_.framesPerBuffer, end - position));
  // The block must start as zeros, because each lane adds its samples to what is already there.
  QByteArray block(static_cast<qsizetype>(sizeof(float)) * count * channels, '\0');
  auto* out = reinterpret_cast<float*>(block.data());
  for (Lane& lane : lanes) {
    if (auto error = mixLane(lane, position, count, out)) {
      failure = error;
      return *error;
    }
    if (renderer.cancelled_.load()) return renderer.cancelledError();
  }
  AudioBuffer buffer;
  buffer.presentationTime = MediaTime::make(position, rate);
  buffer.duration = MediaTime::make(count, rate);
  buffer.sampleRate = rate;
  buffer.channelCount = channels;
  buffer.format = AudioSampleFormat::Float32;
  buffer.interleaved = true;
  buffer.frameCount = count;
  buffer.planes.push_back(std::move(block));
  position += count;
  return buffer;
}

// Lays the track out alone in scratch, then adds it to out by its gains, so its volume never
// touches tracks summed before it. What no segment fills stays silent.
std::optional<MediaError> CompositionRenderer::AudioSide::mixLane(Lane& lane, int64_t from, int count, float* out) {
  const size_t values = static_cast<size_t>(count) * static_cast<size_t>(channels);
  scratch.assign(values, 0.0f);
  const int64_t stop = from + count;
  for (const CompositionTrackSegment& segment : lane.track->segments()) {
    // The segment is clipped to this buffer. For a buffer from 1024 to 2048 and a segment starting
    // at 1500, a is 1500 and writing begins 476 frames into scratch. Segments that meet at one
    // time convert it to the same sample, so they neither overlap nor leave a gap.
    const int64_t a = std::max(from, sampleAt(segment.timeMapping.target.start));
    const int64_t b = std::min(stop, sampleAt(segment.timeMapping.target.end()));
    if (a >= b || segment.isEmpty) continue;
    float* into = scratch.data() + static_cast<size_t>(a - from) * static_cast<size_t>(channels);
    if (auto error = readSegment(lane, segment, a, static_cast<int>(b - a), into)) return error;
  }
  // One gain per frame, shared by its channels; it stays 1 when the mix has nothing for this
  // track.
  gains.assign(static_cast<size_t>(count), 1.0f);
  if (const AudioMixInputParameters* p = mix ? mix->inputParametersForTrackID(lane.track->trackID()) : nullptr)
    p->volumesForSamples(from, rate, count, gains.data());
  for (int i = 0; i < count; ++i) {
    const float g = gains[static_cast<size_t>(i)];
    for (int c = 0; c < channels; ++c) {
      const size_t k = static_cast<size_t>(i) * static_cast<size_t>(channels) + static_cast<size_t>(c);
      out[k] += scratch[k] * g;
    }
  }
  return std::nullopt;
}

// Decodes until pending reaches the last sample wanted, copies the part that falls in the request
// and keeps the rest for the next call. Only a request that follows the previous one in the same
// segment reads on; any other reopens the source.
std::optional<MediaError> CompositionRenderer::AudioSide::readSegment(Lane& lane, const CompositionTrackSegment& segment,
                                                                      int64_t from, int count, float* out) {
  if (lane.segment != &segment || lane.nextPosition != from) {
    if (auto error = open(lane, segment, from)) return error;
  }
  const int64_t want = from + count;
  while (lane.pendingEnd(channels) < want && !lane.sourceEnded) {
    if (!lane.held) {
      auto more = decodeMore(lane);
      if (!more) return more.error();
      if (!more.value()) break;
      if (!lane.held) continue;  // a stretched block went straight into pending
    }
    // A block that starts after what is needed now waits; the stretch before it is silence.
    if (lane.heldAt >= want && lane.heldAt > lane.pendingEnd(channels)) break;
    placeHeld(lane);
  }
  const int64_t pendingEnd = lane.pendingEnd(channels);
  // Pending may start late after a gap or end early with the source; the samples outside it keep
  // the zeros already in out.
  const int64_t copyFrom = std::max(from, lane.pendingStart);
  const int64_t copyTo = std::min(want, pendingEnd);
  if (copyTo > copyFrom) {
    std::copy(lane.pending.begin() + (copyFrom - lane.pendingStart) * channels,
              lane.pending.begin() + (copyTo - lane.pendingStart) * channels, out + (copyFrom - from) * channels);
  }
  // Drop what was delivered.
  if (pendingEnd <= want) {
    // All of pending is used up, perhaps short of want. Moving its start to want still keeps the
    // timeline right: a block that begins earlier loses its overlap in placeHeld().
    lane.pending.clear();
    lane.pendingStart = want;
  } else if (want > lane.pendingStart) {
    lane.pending.erase(lane.pending.begin(), lane.pending.begin() + (want - lane.pendingStart) * channels);
    lane.pendingStart = want;
  }
  lane.nextPosition = want;
  return std::nullopt;
}

// Drops everything left from the previous position before reading at the source time that plays at
// from. Pending starts empty at from, which is also where stretched output is counted from.
std::optional<MediaError> CompositionRenderer::AudioSide::open(Lane& lane, const CompositionTrackSegment& segment,
                                                               int64_t from) {
  lane.output = nullptr;
  lane.stretch.reset();
  lane.held.reset();
  lane.pending.clear();
  lane.pendingStart = from;
  lane.sourceEnded = false;
  const MediaTime sourceTime = segment.sourceTimeForTargetTime(MediaTime::make(from, rate));
  const auto track = lane.openReader(segment, sourceTime);
  if (!track) return track.error();
  AudioOutputSettings settings;
  settings.sampleRate = rate;
  settings.channelCount = channels;
  settings.format = AudioSampleFormat::Float32;
  settings.interleaved = true;
  lane.output = lane.reader->addAudioOutput(track.value(), settings);
  if (!lane.output || !lane.reader->startReading())
    return readingFailure(*lane.reader)
        .value_or(MediaError::make(MediaError::InvalidArgument, QStringLiteral("The source track cannot be read.")));
  const MediaTime source = segment.timeMapping.source.duration;
  const MediaTime target = segment.timeMapping.target.duration;
  if (source != target) {
    // The ratio is source time per composition time: 4 seconds of source shown over 2 give 2.0,
    // twice as fast.
    auto stretch = AudioTimeStretch::create(source.seconds() / target.seconds(), rate, channels);
    if (!stretch) return stretch.error();
    lane.stretch = std::move(stretch.value());
  }
  // Added to a block's source sample to place it in the composition. At 48000, source second 10
  // playing at second 2 gives 96000 - 480000 = -384000, so a block at 10.5 seconds (504000) lands
  // at 120000, second 2.5.
  lane.offset = from - sampleAt(sourceTime);
  lane.segment = &segment;
  lane.nextPosition = from;
  return std::nullopt;
}

// True means only that reading may go on: an empty block adds nothing and a stretched one may not
// yield samples yet, so the caller loops.
MediaResult<bool> CompositionRenderer::AudioSide::decodeMore(Lane& lane) {
  std::optional<AudioBuffer> buffer = lane.output->copyNextBuffer();
  if (!buffer) {
    // No buffer can mean the end or a failure, so the reader's error is checked before the source
    // counts as ended.
    if (auto readError = readingFailure(*lane.reader)) {
      lane.segment = nullptr;
      return *readError;
    }
    lane.sourceEnded = true;
    if (lane.stretch) {
      // What the stretcher still holds comes out once it knows the input ended.
      if (auto error = lane.stretch->push(nullptr, 0)) return *error;
      if (auto error = lane.stretch->pull(lane.pending)) return *error;
    }
    return false;
  }
  if (buffer->frameCount <= 0 || buffer->planes.empty()) return true;
  if (lane.stretch) {
    const auto* samples = reinterpret_cast<const float*>(buffer->planes.front().constData());
    if (auto error = lane.stretch->push(samples, buffer->frameCount)) return *error;
    if (auto error = lane.stretch->pull(lane.pending)) return *error;
    return true;
  }
  lane.heldAt = sampleAt(buffer->presentationTime) + lane.offset;
  lane.held = std::move(buffer);
  return true;
}

// Keeps pending one unbroken run of samples. If it ends at 1500, a block at 1600 is preceded by
// 100 frames of zeros, and one at 1400 loses its first 100 frames; a block that lies wholly before
// the end adds nothing.
void CompositionRenderer::AudioSide::placeHeld(Lane& lane) {
  const AudioBuffer& block = *lane.held;
  const auto* samples = reinterpret_cast<const float*>(block.planes.front().constData());
  int64_t at = lane.heldAt;
  int64_t skip = 0;
  const int64_t pendingEnd = lane.pendingEnd(channels);
  if (lane.pending.empty() && at >= lane.pendingStart) {
    lane.pendingStart = at;  // nothing waits before it: the gap is silence anyway
  } else if (at > pendingEnd) {
    lane.pending.resize(lane.pending.size() + static_cast<size_t>(at - pendingEnd) * static_cast<size_t>(channels), 0.0f);
  } else {
    skip = pendingEnd - at;  // overlaps what is there (or starts before what is still needed)
  }
  if (skip < block.frameCount)
    lane.pending.insert(lane.pending.end(), samples + skip * channels, samples + static_cast<int64_t>(block.frameCount) * channels);
  // Released last, since block and samples point into it.
  lane.held.reset();
}

}  // namespace tovalen
