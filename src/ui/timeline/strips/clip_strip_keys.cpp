/*
 * Turns a clip's source file, source range and id into text keys and keeps no state. ClipStrips
 * compares keys as plain strings, so a change in how a part is written restarts loads just as a
 * changed clip does.
 */
#include "clip_strip_keys.h"

#include <charconv>
#include <cmath>

namespace tovalen {

bool loadsWaveform(const EditorTrack& track) {
  return track.assetURL.has_value() && !track.textPayload.has_value() && !track.imageURL.has_value();
}

bool loadsThumbnails(const EditorTrack& track) { return loadsWaveform(track) && !track.isAudioOnly; }

QString keySeconds(double seconds) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  if (ec != std::errc()) return QStringLiteral("nan");
  QString text = QString::fromLatin1(buffer, static_cast<int>(end - buffer));
  // to_chars picks the shorter of plain and exponent form: 12 comes out as 12 and gains .0, while
  // 100000 comes out as 1e+05 and stays so. Infinity and NaN gain nothing either.
  if (std::isfinite(seconds) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
    text += QStringLiteral(".0");
  }
  return text;
}

namespace {
QString rangeText(const EditorTrack& track) {
  return keySeconds(track.timeRangeInAsset.start.seconds()) + QLatin1Char('-') +
         keySeconds(track.timeRangeInAsset.duration.seconds());
}

QString assetText(const EditorTrack& track) {
  return track.assetURL ? track.assetURL->toString(QUrl::FullyEncoded) : QString();
}
}  // namespace

QString waveformTaskKey(const EditorTrack& track) { return assetText(track) + QLatin1Char('-') + rangeText(track); }

QString thumbnailTaskKey(const EditorTrack& track) {
  return trackIdText(track) + QStringLiteral("-thumb-") + assetText(track) + QLatin1Char('-') + rangeText(track);
}

QString trackIdText(const EditorTrack& track) { return track.id().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace tovalen
