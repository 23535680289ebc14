// Measures of the sound of media files and of decoded samples: a tone's frequency, beeps, dropouts,
// how far one sound lags another, a file's sound as ffmpeg decodes it.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

namespace tovalen::test {

/// The frequency of the tone in mono SAMPLES at RATE between FROM and TO seconds, from its rising
/// zero crossings; 0 when there are fewer than two. STRIDE: samples from one frame to the next
/// (2 for the first channel of interleaved stereo).
double toneFrequency(const std::vector<float>& samples, int rate, double from, double to, size_t stride = 1);

/// How many frames of FILE's first audio stream, as ffprobe reads it, are timed other than where
/// the samples of the frame before end.
int departingFrames(const QString& file);

/// Runs of 2 ms or more over which SAMPLES (mono at RATE) stay flat (each differs from the one
/// before by less than 1e-4) while REFERENCE, at the same times, sounds (its RMS over the run and
/// 10 ms on either side is above 0.01): dropouts where the sound should go on.
int flatRuns(const std::vector<float>& samples, const std::vector<float>& reference, int rate);

/// The samples of FILE's first audio stream as ffmpeg's own conversion gives them: mono float at
/// RATE (`ffmpeg -i FILE -ar RATE -ac 1`), from its first sample.
std::vector<float> ffmpegMono(const QString& file, int rate);

/// How far MEASURED lags behind REFERENCE (both mono at RATE from one start), in samples: in each
/// window of 50 ms, one every 0.25 s while both last, the shift within +/- MAXLAG under which they
/// match best (positive: MEASURED is late).
std::vector<int> windowLags(const std::vector<float>& reference, const std::vector<float>& measured, int rate,
                            int maxLag = 128);

/// The audio of FILE (first audio stream) as mono 48 kHz float samples on the file's time line,
/// decoded by the ffmpeg CLI: holes in the timestamps are filled with silence, and the line
/// starts at zero, or at the file's start time where that is positive (MPEG-TS).
std::vector<float> decodeTimeline(const QString& file);

/// Times in seconds of the beeps in SAMPLES (at RATE): the first sample above THRESHOLD after at
/// least 0.2 s below it.
std::vector<double> beepOnsets(const std::vector<float>& samples, int rate = 48000, float threshold = 0.05f);

}  // namespace tovalen::test
