// Timeline edits as plain functions over the track list.
//
// Every edit of the timeline (split, trim, move, ripple delete, property edits, ...) is written
// here as a function that takes the track list and changes it in place, with the edit's own
// arguments bound by the caller; it reads and writes nothing else, so it is tested without an
// engine. The engine runs it as one undoable step: it records the undo step under the edit's
// action name, applies the function, recomputes the timeline length and rebuilds the playback.
#pragma once

#include "model/editor_track.h"

#include <QList>

#include <functional>

namespace tovalen {

/// An edit of the whole track list, applied in place.
using TrackEdit = std::function<void(QList<EditorTrack>& tracks)>;

namespace edits {

/// The timescale edits keep for a time derived from T: T's own, or the editor's 600 when T has
/// none.
inline int32_t timescaleOf(const MediaTime& t) { return t.timescale() > 0 ? t.timescale() : 600; }

}  // namespace edits

}  // namespace tovalen
