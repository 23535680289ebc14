/*
 * Answers read-only questions about a track list: where a track is, how fast it plays, how far the
 * timeline reaches and what kind of content it has. Each is a plain scan that keeps no state, so
 * results hold only until the list changes. Empty lists give -1, zero, false or a default length.
 */
#include "editing/timeline_queries.h"

#include <algorithm>

namespace tovalen {

namespace {
constexpr double kDefaultTrackingSeconds = 5.0;
constexpr double kShortestTrackingSeconds = 0.1;
}  // namespace

qsizetype indexOfTrack(const QList<EditorTrack>& tracks, const QUuid& id) {
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    if (tracks[i].id() == id) return i;
  }
  return -1;
}

double playbackSpeed(const EditorTrack& track) {
  // A zero, negative or not-a-number rate fails the first test and counts as normal speed.
  return track.playbackRate > 0 && track.playbackRate != 1 ? double(track.playbackRate) : 1.0;
}

MediaTime timelineEnd(const QList<EditorTrack>& tracks) {
  MediaTime latest = MediaTime::zero();
  for (const EditorTrack& track : tracks) {
    const MediaTime end = track.endTimeInTimeline();
    if (end > latest) latest = end;
  }
  return latest;
}

MediaTime timelineLength(const QList<EditorTrack>& tracks) {
  // Both operands have the same timescale, so the result has it even for an empty list.
  return MediaTime::maximum(MediaTime::make(0, kTimelineTimescale), timelineEnd(tracks).convertScale(kTimelineTimescale));
}

bool isImageOnlyTimeline(const QList<EditorTrack>& tracks) {
  bool hasVideo = false;
  bool hasPicture = false;
  for (const EditorTrack& t : tracks) {
    // Sound does not count as video, so a picture with a music track remains image-only.
    if (t.assetURL && !t.isAudioOnly) hasVideo = true;
    if (t.imageURL || t.textPayload || t.effectPayload || t.emojiPayload || t.shapePayload ||
        t.drawingPayload) {
      hasPicture = true;
    }
  }
  return hasPicture && !hasVideo;
}

double availableTrackingDuration(const QList<EditorTrack>& tracks, const MediaTime& playhead) {
  for (const EditorTrack& t : tracks) {
    if (!t.assetURL) continue;
    if (playhead < t.startTimeInTimeline) continue;
    const MediaTime end = t.endTimeInTimeline();
    // The first matching clip in list order decides. With its end at 8 s and the playhead at 7.95
    // s, the remaining 0.05 s is raised to 0.1 s.
    if (playhead < end) return std::max(end.seconds() - playhead.seconds(), kShortestTrackingSeconds);
  }
  return kDefaultTrackingSeconds;
}

}  // namespace tovalen
