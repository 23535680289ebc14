#include "media/audio_waveform_analyzer.h"

#include "platform/av/asset_reader.h"
#include "platform/system/worker.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace tovalen {

namespace {

MediaError waveformError(int code, const char* description) {
  return MediaError::make(QStringLiteral("Tovalen"), code, QString::fromUtf8(description));
}

// Squares summed in sample order, in single precision, as the levels are defined.
inline float scaled(int16_t s) { return static_cast<float>(s) / 32767.0f; }

// Streams windows of W samples out of a sequence that stops after N samples.
class WindowReducer {
 public:
  WindowReducer(int64_t total, int64_t window) : total_(total), window_(window) {}
  void add(const int16_t* s, int64_t n) {
    for (int64_t i = 0; i < n && seen_ < total_; ++i, ++seen_) {
      const float x = scaled(s[i]);
      sum_ += x * x;
      if (++count_ == window_) pushLevel();
    }
  }
  std::vector<float> finish() {
    if (count_ > 0) pushLevel();
    return std::move(levels_);
  }

 private:
  void pushLevel() {
    levels_.push_back(std::sqrt(sum_ / static_cast<float>(count_)));
    sum_ = 0.0f;
    count_ = 0;
  }
  int64_t total_, window_;
  int64_t seen_ = 0, count_ = 0;
  float sum_ = 0.0f;
  std::vector<float> levels_;
};

int64_t windowLength(int64_t n, int targetCount) {
  return targetCount <= n ? n / targetCount : 1;
}

}  // namespace

int AudioWaveformAnalyzer::targetLevelCount(double seconds) {
  const double t = std::trunc(seconds * 20.0);
  if (!(t > 300.0)) return 300;
  if (t > 3000.0) return 3000;
  return static_cast<int>(t);
}

std::vector<float> AudioWaveformAnalyzer::reduce(const std::vector<int16_t>& samples, int targetCount) {
  const auto n = static_cast<int64_t>(samples.size());
  if (n == 0) return {};
  WindowReducer r(n, windowLength(n, targetCount));
  r.add(samples.data(), n);
  return r.finish();
}

MediaResult<std::vector<float>> AudioWaveformAnalyzer::generateWaveform(const std::shared_ptr<Asset>& asset,
                                                                        const std::optional<MediaTimeRange>& timeRange,
                                                                        int audioTrackIndex) const {
  if (!asset) return MediaError::make(MediaError::InvalidArgument, QStringLiteral("No asset."));
  const auto tracks = asset->tracks(MediaType::Audio);
  if (!tracks.ok()) return tracks.error();
  if (tracks->empty()) return waveformError(404, "noAudioTrack");
  const AssetTrack track =
      audioTrackIndex >= 0 && audioTrackIndex < static_cast<int>(tracks->size()) ? (*tracks)[audioTrackIndex]
                                                                                  : tracks->front();

  // The span: the given range when its duration is positive (a NaN is not), else the asset.
  const double rangeSeconds = timeRange ? timeRange->duration.seconds() : NAN;
  const bool useRange = rangeSeconds > 0;
  double seconds = rangeSeconds;
  if (!useRange) {
    const auto duration = asset->duration();
    if (!duration.ok()) return duration.error();
    seconds = duration->seconds();
  }
  if (!std::isfinite(seconds)) return waveformError(400, "invalidTimeRange");
  const int target = targetLevelCount(seconds);
  const int64_t limit = heldLimit_ > 0 ? heldLimit_ : maxHeldSamples;

  AudioOutputSettings pcm;  // the track's own rate and channels, interleaved 16-bit
  pcm.format = AudioSampleFormat::Int16;
  pcm.interleaved = true;

  // Runs FN on every block of samples of the span, each where its time puts it: silence before
  // the track's first sample (a sound that starts after the file's picture), in a hole of its
  // timestamps and after its last sample to the span's end, so that every level stands at its
  // time. The error when the span cannot be read to its end: levels of part of it would draw a
  // waveform that is silent where the sound is unknown.
  const MediaTime spanStart = useRange ? timeRange->start : MediaTime::zero();
  auto readSpan = [&](const std::function<void(const int16_t*, int64_t)>& fn) -> std::optional<MediaError> {
    auto created = AssetReader::create(asset);
    if (!created.ok()) return created.error();
    auto& reader = created.value();
    if (useRange) reader->setTimeRange(*timeRange);
    AudioTrackOutput* out = reader->addAudioOutput(track, pcm);
    if (!out) return std::nullopt;  // a track the reader does not take gives no samples
    int64_t placed = 0;      // sample frames of the span handed on
    int64_t spanFrames = 0;  // of the whole span, once the rate is known
    int channels = 0;
    static constexpr int16_t kSilence[4096] = {};
    const auto silenceUntil = [&](int64_t frame) {
      for (int64_t left = (std::min(frame, spanFrames) - placed) * channels; left > 0;) {
        const int64_t n = std::min<int64_t>(left, std::size(kSilence));
        fn(kSilence, n);
        left -= n;
      }
      placed = std::max(placed, std::min(frame, spanFrames));
    };
    if (reader->startReading()) {
      while (auto buffer = out->copyNextBuffer()) {
        if (buffer->planes.empty() || buffer->sampleRate <= 0 || buffer->channelCount <= 0) break;
        if (channels == 0) {
          channels = buffer->channelCount;
          spanFrames = std::llround(seconds * buffer->sampleRate);
        }
        const int64_t at = (buffer->presentationTime - spanStart).convertScale(buffer->sampleRate).value();
        silenceUntil(at);
        // Sound that starts again before where the samples stand overlaps them: its first part goes.
        const int64_t skip = std::clamp<int64_t>(placed - at, 0, buffer->frameCount);
        const QByteArray& bytes = buffer->planes.front();
        const int64_t n = std::min<int64_t>(bytes.size() / 2, int64_t(buffer->frameCount) * channels) - skip * channels;
        if (n > 0) fn(reinterpret_cast<const int16_t*>(bytes.constData()) + skip * channels, n);
        placed = std::max(placed, at + buffer->frameCount);
      }
    }
    if (channels > 0) silenceUntil(spanFrames);
    if (reader->status() == AssetReader::Status::Failed)
      return reader->error().value_or(
          MediaError::make(MediaError::CorruptData, QStringLiteral("The audio could not be read.")));
    return std::nullopt;
  };

  std::vector<int16_t> held;
  int64_t total = 0;
  bool holding = true;
  if (auto e = readSpan([&](const int16_t* s, int64_t n) {
        total += n;
        if (holding && total > limit) {
          holding = false;  // too long to hold: count now, reduce in a second pass
          std::vector<int16_t>().swap(held);
        }
        if (holding) held.insert(held.end(), s, s + n);
      }))
    return *e;
  if (total == 0) return std::vector<float>{};
  if (holding) return reduce(held, target);

  WindowReducer reducer(total, windowLength(total, target));
  if (auto e = readSpan([&](const int16_t* s, int64_t n) { reducer.add(s, n); })) return *e;
  return reducer.finish();
}

void AudioWaveformAnalyzer::generateWaveformAsync(std::shared_ptr<Asset> asset, std::optional<MediaTimeRange> timeRange,
                                                  int audioTrackIndex, QObject* context,
                                                  std::function<void(MediaResult<std::vector<float>>)> done) const {
  const AudioWaveformAnalyzer analyzer = *this;
  Worker::run(
      context,
      [analyzer, asset = std::move(asset), timeRange, audioTrackIndex](const CancelToken&) {
        return analyzer.generateWaveform(asset, timeRange, audioTrackIndex);
      },
      [done = std::move(done)](MediaResult<std::vector<float>> levels) { done(std::move(levels)); });
}

}  // namespace tovalen
