// `waveform PATH START END COUNT`: the waveform levels of PATH's first audio track between START
// and END (seconds; END not after START means the whole file), printed as one JSON array. COUNT
// limits how many levels are printed, from the first (0: all of them).
#include "driver.h"

#include "media/audio_waveform_analyzer.h"
#include "platform/system/number_format.h"

#include <algorithm>

namespace {
using namespace tovalen;
using namespace tovalen::driver;

Command waveformCommand("waveform", "PATH START END COUNT", 4, 4, [](const QStringList& args) {
  const auto start = parseDouble(args[1]);
  const auto end = parseDouble(args[2]);
  const auto count = parseInt64(args[3]);
  if (!start || !end || *start < 0) throw CommandError{QStringLiteral("START and END must be seconds.")};
  if (!count || *count < 0) throw CommandError{QStringLiteral("COUNT must be a whole number, 0 or more.")};
  constexpr int32_t timescale = 1'000'000;
  const MediaTime from = MediaTime::fromSeconds(*start, timescale);
  const MediaTime to = MediaTime::fromSeconds(std::max(*end, *start), timescale);
  const auto levels = AudioWaveformAnalyzer().generateWaveform(Asset::createForPath(resolvePath(args[0])),
                                                               MediaTimeRange::fromStartEnd(from, to), 0);
  if (!levels) throw CommandError{levels.error().description};
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  const size_t n = *count == 0 ? levels->size() : std::min<size_t>(levels->size(), static_cast<size_t>(*count));
  for (size_t i = 0; i < n; ++i) out.push_back(shortestNumber((*levels)[i]));
  printJson(out);
});

}  // namespace
