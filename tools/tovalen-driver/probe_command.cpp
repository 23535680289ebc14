// probe PATH: what the media layer reads from a file, as one JSON line.
#include "driver.h"

#include "platform/av/asset.h"

#include <cmath>

namespace {
using namespace tovalen;
using namespace tovalen::driver;
using nlohmann::ordered_json;

// An invalid time becomes a bare JSON null, so a reader must test for null before looking up the
// keys. A valid one keeps its exact value and timescale beside the rounded seconds: 300 at
// timescale 600 also gives 0.5.
ordered_json timeJson(const MediaTime& t) {
  if (!t.isValid()) return nullptr;
  ordered_json j;
  j["value"] = t.value();
  j["timescale"] = t.timescale();
  const double s = t.seconds();
  j["seconds"] = std::isfinite(s) ? ordered_json(s) : ordered_json(nullptr);
  return j;
}

Command probeCommand("probe", "PATH", 1, 1, [](const QStringList& args) {
  auto asset = Asset::createForPath(resolvePath(args[0]));
  const auto info = asset->probe();
  // Thrown before anything is printed, so a failed probe leaves no partial JSON line.
  if (!info) throw CommandError{info.error().description};
  ordered_json out;
  out["path"] = info.value()->path.toStdString();
  out["duration"] = timeJson(info.value()->duration);
  ordered_json tracks = ordered_json::array();
  for (const AssetTrack& t : info.value()->tracks) {
    ordered_json j;
    j["trackID"] = t.trackID;
    // Any type other than Video is labelled audio, matching the else branch below that adds the
    // audio fields.
    j["kind"] = t.mediaType == MediaType::Video ? "video" : "audio";
    j["codec"] = t.codecName.toStdString();
    j["timescale"] = t.naturalTimeScale;
    j["timeRange"] = {{"start", timeJson(t.timeRange.start)}, {"duration", timeJson(t.timeRange.duration)}};
    j["minFrameDuration"] = timeJson(t.minFrameDuration);
    // The key is left out when the time is invalid, whereas minFrameDuration stays present as
    // null.
    if (t.storedBehind.isValid()) j["storedBehind"] = timeJson(t.storedBehind);
    if (t.mediaType == MediaType::Video) {
      j["naturalSize"] = {t.naturalSize.width(), t.naturalSize.height()};
      const QTransform& m = t.preferredTransform;
      // Only the affine part, in the order m11, m12, m21, m22, dx, dy; identity prints as
      // [1,0,0,1,0,0].
      j["preferredTransform"] = {m.m11(), m.m12(), m.m21(), m.m22(), m.dx(), m.dy()};
      j["nominalFrameRate"] = shortestNumber(t.nominalFrameRate);
    } else {
      j["channels"] = t.channelCount;
      j["sampleRate"] = t.sampleRate;
      j["channelLayout"] = t.channelLayout.toStdString();
    }
    tracks.push_back(std::move(j));
  }
  out["tracks"] = std::move(tracks);
  printJson(out);
});

}  // namespace
