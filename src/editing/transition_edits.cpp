#include "editing/transition_edits.h"

#include "editing/timeline_queries.h"
#include "editing/track_edit.h"

#include <algorithm>
#include <cmath>

namespace tovalen::edits {

namespace {

// The timescale of the dissolve's shift, as the editor's transition buttons make it.
constexpr int32_t kShiftTimescale = 600;
// On a lane laid out for page flips, a clip that starts within this many seconds of the one
// before it is not trimmed to it.
constexpr double kShortestLaneStep = 0.1;

// Where the compositor draws a layer of T's kind among the layers of one lane: video clips first,
// then still images, text, shapes, drawings, effects and emoji.
int drawingRank(const EditorTrack& t) {
  if (t.isVideoClip()) return 0;
  if (t.isImage()) return 1;
  if (t.isText()) return 2;
  if (t.shapePayload) return 3;
  if (t.drawingPayload) return 4;
  if (t.effectPayload) return 5;
  return 6;
}

double lengthOf(const EditorTrack& t) { return t.durationInTimeline().seconds(); }

// Makes T SECONDS long on the timeline: a source length of SECONDS at its speed, at the timescale
// its source length already has.
void setTimelineLength(EditorTrack& t, double seconds) {
  t.timeRangeInAsset.duration = MediaTime::fromSeconds(seconds * playbackSpeed(t), timescaleOf(t.timeRangeInAsset.duration));
}

MediaTime dissolveShift(double duration) { return MediaTime::fromSeconds(duration, kShiftTimescale); }

}  // namespace

double transitionGap(const EditorTrack& first, const EditorTrack& second) {
  return std::abs(second.startTimeInTimeline.seconds() - first.endTimeInTimeline().seconds());
}

bool crossDissolveFits(const QList<EditorTrack>& tracks, const EditorTrack& first, const EditorTrack& second,
                       double duration) {
  if (!std::isfinite(duration) || !(duration > 0) || duration > lengthOf(first)) return false;
  const MediaTime shift = dissolveShift(duration);
  const MediaTime pivot = second.startTimeInTimeline;
  return std::none_of(tracks.cbegin(), tracks.cend(), [&](const EditorTrack& t) {
    const MediaTime& start = t.startTimeInTimeline;
    return start >= pivot && start - shift.convertScale(start.timescale()) < MediaTime::zero();
  });
}

void applyCrossDissolve(QList<EditorTrack>& tracks, const QUuid& first, const QUuid& second, double duration) {
  const MediaTime shift = dissolveShift(duration);
  const MediaTime pivot = std::as_const(tracks)[indexOfTrack(tracks, second)].startTimeInTimeline;
  for (EditorTrack& t : tracks) {
    if (t.startTimeInTimeline >= pivot) t.startTimeInTimeline = t.startTimeInTimeline - shift.convertScale(t.startTimeInTimeline.timescale());
  }
  qsizetype a = indexOfTrack(tracks, first);
  qsizetype b = indexOfTrack(tracks, second);
  if (tracks[a].isAudioOnly || tracks[b].isAudioOnly) {
    tracks[a].fadeOutDuration = duration;
    tracks[b].fadeInDuration = duration;
    return;
  }
  if (drawingRank(tracks[a]) > drawingRank(tracks[b])) {
    // The outgoing clip is drawn in front: it fades out over the opaque incoming one.
    tracks[a].fadeOutDuration = duration;
    tracks[b].fadeInDuration = 0;
    return;
  }
  // One kind stacks in list order: the incoming clip goes right after the outgoing one.
  if (b < a && drawingRank(tracks[a]) == drawingRank(tracks[b])) {
    tracks.move(b, a);
    b = a--;
  }
  tracks[a].fadeOutDuration = 0;
  tracks[b].fadeInDuration = duration;
}

double dipToBlackFade(const EditorTrack& a, const EditorTrack& b, double duration) {
  return std::min(duration, 0.5 * std::min(lengthOf(a), lengthOf(b)));
}

void applyDipToBlack(QList<EditorTrack>& tracks, const QUuid& first, const QUuid& second, double fade) {
  tracks[indexOfTrack(tracks, first)].fadeOutDuration = fade;
  tracks[indexOfTrack(tracks, second)].fadeInDuration = fade;
}

std::optional<double> pageFlipDuration(const EditorTrack& a, const EditorTrack& b, double duration) {
  if (std::isnan(duration)) return std::nullopt;
  const double d = std::min(duration, 0.5 * std::min(lengthOf(a), lengthOf(b)));
  if (!(d > kShortestPageFlip)) return std::nullopt;
  return d;
}

void putPageFlip(EditorTrack& a, const EditorTrack& b, ImageTransition transition, double d) {
  setTimelineLength(a, d + (b.startTimeInTimeline - a.startTimeInTimeline).seconds());
  a.imageTransition = transition;
  a.imageTransitionDuration = d;
}

void removePageFlip(EditorTrack& a) {
  const double d = a.imageTransitionDuration;
  if (d > 0) setTimelineLength(a, std::max(lengthOf(a) - d, kShortestUnflippedLength));
  a.imageTransition.reset();
  a.imageTransitionDuration = 0;
}

QList<qsizetype> laneImageClips(const QList<EditorTrack>& tracks, int64_t lane) {
  QList<qsizetype> clips;
  for (qsizetype i = 0; i < tracks.size(); ++i) {
    if (tracks[i].layerIndex == lane && tracks[i].imageURL) clips.append(i);
  }
  std::stable_sort(clips.begin(), clips.end(), [&](qsizetype x, qsizetype y) {
    return tracks[x].startTimeInTimeline < tracks[y].startTimeInTimeline;
  });
  return clips;
}

void applyPageFlipTransitionToLane(QList<EditorTrack>& tracks, ImageTransition transition, int64_t lane,
                                   double duration) {
  const QList<qsizetype> clips = laneImageClips(tracks, lane);
  if (clips.size() < 2) return;
  // Every flip is taken off first, so that a second run lays the lane out as the first did.
  for (qsizetype i : clips) removePageFlip(tracks[i]);
  for (qsizetype k = 0; k + 1 < clips.size(); ++k) {
    EditorTrack& a = tracks[clips[k]];
    const double g = (tracks[clips[k + 1]].startTimeInTimeline - a.startTimeInTimeline).seconds();
    if (g > kShortestLaneStep && g < lengthOf(a) - kShortestPageFlip) setTimelineLength(a, g);
  }
  for (qsizetype k = 1; k < clips.size(); ++k) {
    const EditorTrack& previous = tracks[clips[k - 1]];
    tracks[clips[k]].startTimeInTimeline = previous.startTimeInTimeline + previous.durationInTimeline();
  }
  for (qsizetype k = 0; k + 1 < clips.size(); ++k) {
    EditorTrack& a = tracks[clips[k]];
    const EditorTrack& b = tracks[clips[k + 1]];
    if (const std::optional<double> d = pageFlipDuration(a, b, duration)) putPageFlip(a, b, transition, *d);
  }
}

std::optional<QUuid> nextImageClip(const QList<EditorTrack>& tracks, const EditorTrack& clip) {
  const EditorTrack* best = nullptr;
  for (const EditorTrack& t : tracks) {
    if (t.id() == clip.id() || t.layerIndex != clip.layerIndex || !t.imageURL) continue;
    if (!(clip.startTimeInTimeline < t.startTimeInTimeline)) continue;
    // Strictly earlier only: among equal starts the first in the list stays.
    if (!best || t.startTimeInTimeline < best->startTimeInTimeline) best = &t;
  }
  if (!best) return std::nullopt;
  return best->id();
}

}  // namespace tovalen::edits
