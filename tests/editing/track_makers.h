// Tracks for tests of code over the track list: clips of media, still images and text overlays,
// placed by start, length and lane.
#pragma once

#include "model/editor_track.h"

#include <QList>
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

/// A still image of SECONDS at START on LANE.
inline EditorTrack makeImage(double start, double seconds, int64_t lane = 0) {
  EditorTrack t;
  t.imageURL = QUrl::fromLocalFile(QStringLiteral("/media/photo.png"));
  t.timeRangeInAsset = MediaTimeRange{MediaTime::zero(), MediaTime::fromSeconds(seconds, 600)};
  t.startTimeInTimeline = MediaTime::fromSeconds(start, 600);
  t.layerIndex = lane;
  return t;
}

/// SECONDS at timescale 600, as the editor's controls make times.
inline MediaTime timeAt(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

/// Where T starts on the timeline, in seconds.
inline double startOf(const EditorTrack& t) { return t.startTimeInTimeline.seconds(); }

/// Makes A and B each other's partner.
inline void linkPair(EditorTrack& a, EditorTrack& b) {
  a.linkedTrackID = b.id();
  b.linkedTrackID = a.id();
}

/// A video clip from 2 s to 6 s on lane 0 playing its source from 10 s, and its sound on lane 1
/// with the same times, its source counted at 48 kHz; the two are partners.
inline QList<EditorTrack> makeVideoWithSound() {
  EditorTrack video = makeClip(2, 4);
  video.timeRangeInAsset.start = timeAt(10);
  EditorTrack sound = makeClip(2, 4, 1);
  sound.isAudioOnly = true;
  sound.timeRangeInAsset = MediaTimeRange{MediaTime::make(480000, 48000), MediaTime::make(192000, 48000)};
  linkPair(video, sound);
  return {video, sound};
}

}  // namespace tovalen::test
