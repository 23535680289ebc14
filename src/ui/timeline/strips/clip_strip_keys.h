// Which media strips a clip loads, and the keys that decide when a load runs again.
//
// A clip with a source file, without a text and without an image loads a waveform; when it also
// shows its picture (not audio-only) it loads a filmstrip. Text, image and other overlays load
// neither.
//
// The keys hold the clip's source file and range but not its place on the timeline: moving a clip
// in time or to another lane keeps both keys, a trim or a split changes both, and so does the clip
// moving to another file (its constant-frame-rate copy, or back to its own file when the copy no
// longer stands for it), so that its strips always show the file it plays. Seconds are written in their shortest decimal form that
// reads back as the same double, always with a fractional part ("0.0", "12.5").
#pragma once

#include "model/editor_track.h"

#include <QString>

namespace tovalen {

/// True when TRACK loads a waveform.
bool loadsWaveform(const EditorTrack& track);
/// True when TRACK loads (and shows) a filmstrip.
bool loadsThumbnails(const EditorTrack& track);

/// SECONDS in shortest round-trip form with a fractional part ("0.0", "2.5", "1e+300").
QString keySeconds(double seconds);
/// The waveform load's key: the source file's text (empty without one), "-", the source start in
/// seconds, "-", the source duration in seconds.
QString waveformTaskKey(const EditorTrack& track);
/// The filmstrip load's key: the track id in upper-case UUID text, "-thumb-", the source file's
/// text, "-", the source start, "-", the source duration.
QString thumbnailTaskKey(const EditorTrack& track);
/// TRACK's id in the standard upper-case UUID text, as log lines name it.
QString trackIdText(const EditorTrack& track);

}  // namespace tovalen
