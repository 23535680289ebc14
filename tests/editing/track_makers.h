// Tracks for tests of code over the track list: clips of media and text overlays, placed by
// start, length and lane.
#pragma once

#include "model/editor_track.h"

#include <QString>
#include <QUrl>

#include <cstdint>

namespace tovalen::test {

/// A clip of SECONDS at START on LANE (media file URL given or a made-up one).
inline EditorTrack makeClip(double start, double seconds, int64_t lane = 0,
                            QUrl url = QUrl::fromLocalFile(QStringLiteral("/media/clip.mp4"))) {
  EditorTrack t;
  t.assetURL = std::move(url);
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

/// A text overlay of SECONDS at START.
inline EditorTrack makeText(double start, double seconds, const QString& text = QStringLiteral("Hello")) {
  EditorTrack t;
  t.textPayload = text;
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = 1;
  return t;
}

}  // namespace tovalen::test
