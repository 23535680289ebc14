// Chained Ogg files for tests: files made by ffmpeg and joined as `cat` joins them, and pages of
// them damaged on purpose.
#pragma once

#include <QString>

#include <utility>
#include <vector>

namespace tovalen::test {

/// One link of a chained Ogg file: SECONDS of a FREQUENCY Hz tone at RATE in CHANNELS, by CODEC,
/// silent for a quarter of a second from PAUSE seconds on where PAUSE is not negative.
struct OggLink {
  double frequency = 440;
  int rate = 44100;
  int channels = 1;
  const char* codec = "libvorbis";
  double seconds = 3;
  double pause = -1;
};

/// The LINKS made one by one by ffmpeg and joined as `cat` joins them, at OUTPUT: a chained Ogg
/// file. "" when ffmpeg failed.
QString makeChainedOgg(const QString& output, const std::vector<OggLink>& links);

/// What damageOggLink does to a page.
enum class OggDamage {
  BadChecksum,  ///< a byte of its data changed: its checksum no longer holds, and readers leave it out
  GranuleBack,  ///< its granule position stated 40,000 samples lower, its checksum made to hold
};

/// Damages, in place, the first page of link LINK (from 0) of the Ogg file FILE that states a
/// granule position above zero (its first page of sound); false when there is none.
bool damageOggLink(const QString& file, int link, OggDamage damage);

/// Where mono SAMPLES at RATE stay silent (every sample below 1e-3) for more than 20 ms between
/// FROM and TO seconds: each run's start and length, in seconds.
std::vector<std::pair<double, double>> silentRuns(const std::vector<float>& samples, int rate, double from, double to);

}  // namespace tovalen::test
