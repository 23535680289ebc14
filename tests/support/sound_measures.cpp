/*
 * Measures sound in two ways: by arithmetic on float samples already in memory, and by running
 * ffmpeg or ffprobe on a file and reading the output. The decoding functions return plain sample
 * vectors that the arithmetic can take, so a caller must pass on the rate it decoded at, which
 * decodeTimeline fixes at 48000. No state is kept between calls.
 */
#include "support/sound_measures.h"

#include "support/media_fixtures.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tovalen::test {

double toneFrequency(const std::vector<float>& samples, int rate, double from, double to, size_t stride) {
  // Rounded down to a whole frame before the stride is applied, so the index stays on the first
  // channel.
  const size_t first = size_t(std::max(0.0, from * rate)) * stride;
  const size_t end = std::min(samples.size(), size_t(std::max(0.0, to * rate)) * stride);
  double firstCrossing = -1;
  double lastCrossing = -1;
  int crossings = 0;
  for (size_t i = first + stride; i < end; i += stride) {
    const float a = samples[i - stride];
    const float b = samples[i];
    if (a < 0 && b >= 0) {
      // A straight line between the two samples places the crossing, in frames: a = -0.25 and b =
      // 0.75 put it 0.25 of the way from a to b. The divisor cannot be zero, as a is below zero
      // and b is not.
      const double at = double(i / stride - 1) + double(a / (a - b));
      if (firstCrossing < 0) firstCrossing = at;
      lastCrossing = at;
      ++crossings;
    }
  }
  // N crossings span N - 1 periods: 45 of them across 4,800 frames at 48000 give 44 / 0.1 s = 440
  // Hz.
  return crossings > 1 ? (crossings - 1) / ((lastCrossing - firstCrossing) / rate) : 0;
}

int departingFrames(const QString& file) {
  const QStringList frames =
      ffprobe({"-select_streams", "a:0", "-show_entries", "frame=pts,nb_samples", "-of", "csv=p=0", file})
          .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  int departing = 0;
  int64_t end = -1;
  for (const QString& line : frames) {
    const QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 2) continue;
    const int64_t pts = fields[0].toLongLong();
    // Adding samples to a pts needs a time base of one tick per sample. The first frame has
    // nothing to be compared with, and since the end then follows each frame's own pts, one gap
    // counts once.
    if (end >= 0 && pts != end) ++departing;
    end = pts + fields[1].toLongLong();
  }
  return departing;
}

int flatRuns(const std::vector<float>& samples, const std::vector<float>& reference, int rate) {
  const size_t shortest = static_cast<size_t>(rate / 500);
  const size_t around = static_cast<size_t>(rate / 100);
  std::vector<double> energy(reference.size() + 1, 0.0);  // of the reference up to each sample
  for (size_t i = 0; i < reference.size(); ++i) energy[i + 1] = energy[i] + double(reference[i]) * reference[i];
  int runs = 0;
  size_t i = 1;
  while (i < samples.size()) {
    if (std::abs(samples[i] - samples[i - 1]) >= 1e-4f) {
      ++i;
      continue;
    }
    const size_t start = i - 1;
    while (i < samples.size() && std::abs(samples[i] - samples[i - 1]) < 1e-4f) ++i;
    const size_t from = start > around ? start - around : 0;
    const size_t to = std::min(i + around, reference.size());
    // The difference of two running sums gives the energy without another pass. Where the
    // reference ended before the run, the second test fails first and keeps the subtraction and
    // division valid.
    if (i - start >= shortest && to > from && std::sqrt((energy[to] - energy[from]) / double(to - from)) > 0.01) ++runs;
  }
  return runs;
}

std::vector<float> ffmpegMono(const QString& file, int rate) {
  const QByteArray raw = ffmpegOutput({"-i", file, "-map", "0:a:0", "-ac", "1", "-ar", QString::number(rate), "-f", "f32le",
                                       "-c:a", "pcm_f32le"});
  std::vector<float> samples(static_cast<size_t>(raw.size()) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
  return samples;
}

std::vector<int> windowLags(const std::vector<float>& reference, const std::vector<float>& measured, int rate, int maxLag) {
  std::vector<int> lags;
  const size_t window = static_cast<size_t>(rate / 20);
  const size_t step = static_cast<size_t>(rate / 4);
  const size_t margin = static_cast<size_t>(maxLag);
  const size_t length = std::min(reference.size(), measured.size());
  // The margin at both ends keeps every shifted window inside the measured samples.
  for (size_t at = margin; at + window + margin <= length; at += step) {
    double best = -1e300;
    int bestLag = 0;
    for (int lag = -maxLag; lag <= maxLag; ++lag) {
      const float* a = reference.data() + at;
      const float* b = measured.data() + static_cast<std::ptrdiff_t>(at) + lag;
      double sum = 0;
      for (size_t i = 0; i < window; ++i) sum += double(a[i]) * double(b[i]);
      // Only a larger sum replaces the best, so a tie keeps the earliest lag: a window of pure
      // silence yields -maxLag.
      if (sum > best) {
        best = sum;
        bestLag = lag;
      }
    }
    lags.push_back(bestLag);
  }
  return lags;
}

std::vector<float> decodeTimeline(const QString& file) {
  // The file's own timestamps (-copyts); aresample's async mode pads holes and trims overlaps by
  // them, and first_pts=0 pads from zero or cuts what lies before it (Opus pre-roll).
  const QByteArray raw = ffmpegOutput({"-copyts", "-i", file, "-map", "0:a:0", "-af", "aresample=async=1:first_pts=0", "-ac",
                                       "1", "-ar", "48000", "-f", "f32le", "-c:a", "pcm_f32le"});
  std::vector<float> samples(static_cast<size_t>(raw.size()) / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
  // Counted from the file's start, as ffmpeg's conversion counts it: late by construction in
  // MPEG-TS, before zero where Opus sound's pre-roll starts a Matroska file.
  const int64_t start = std::llround(probeEntry(file, {}, "format=start_time").toDouble() * 48000);
  // A start of 1.4 s drops 67,200 samples; one of -0.0065 s puts 312 zeros in front.
  if (start > 0) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(size_t(start), samples.size())));
  } else {
    samples.insert(samples.begin(), static_cast<size_t>(-start), 0.0f);
  }
  return samples;
}

std::vector<double> beepOnsets(const std::vector<float>& samples, int rate, float threshold) {
  std::vector<double> onsets;
  const size_t quiet = static_cast<size_t>(rate / 5);
  // Starts as if silence came before, so a beep at the very first sample counts.
  size_t silentRun = quiet;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > threshold) {
      if (silentRun >= quiet) onsets.push_back(static_cast<double>(i) / rate);
      silentRun = 0;
    } else {
      ++silentRun;
    }
  }
  return onsets;
}

}  // namespace tovalen::test
