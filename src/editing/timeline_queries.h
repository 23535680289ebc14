// What is read off the track list as a whole: the timeline's length, whether it shows only
// pictures the engine draws itself, and how much media lies under the playhead.
#pragma once

#include "core/media_time.h"
#include "model/editor_track.h"

#include <QList>

#include <cstdint>

namespace tovalen {

/// The timescale at which timeline lengths are held.
inline constexpr int32_t kTimelineTimescale = 600;

/// Index of the first track of TRACKS whose id is ID, or -1: every edit finds its track this way.
qsizetype indexOfTrack(const QList<EditorTrack>& tracks, const QUuid& id);

/// The speed TRACK plays its source at: its rate where that changes its length (a number above 0
/// other than 1), otherwise 1.
double playbackSpeed(const EditorTrack& track);

/// The latest end over all TRACKS (every kind, visible or not), exact: where the last clip ends;
/// zero for an empty timeline. A tie keeps the earlier track.
MediaTime timelineEnd(const QList<EditorTrack>& tracks);

/// timelineEnd at timescale 600, rounded half away from zero: the timeline's length; zero at
/// timescale 600 for an empty timeline.
MediaTime timelineLength(const QList<EditorTrack>& tracks);

/// True when no track is a video clip (media that is not audio only) and at least one track
/// shows a still image or an overlay (text, effect, emoji, shape or drawing).
bool isImageOnlyTimeline(const QList<EditorTrack>& tracks);

/// Seconds from PLAYHEAD to the end of the first track in list order that carries media and
/// lies under the playhead (its start at or before, its end after), at least 0.1; 5 when there
/// is none.
double availableTrackingDuration(const QList<EditorTrack>& tracks, const MediaTime& playhead);

}  // namespace tovalen
