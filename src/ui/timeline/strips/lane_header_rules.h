// What a lane header shows and does, as plain functions over the track list.
//
// A lane is named by the kind of clips it holds and its number: "L" for an empty lane, "T" when
// every clip is a text overlay (a text, no file, no image), "O" when every clip is a still image
// (an image, no file), "A" when every clip is audio-only, "V" otherwise (video, mixed lanes, and
// overlays without text, image or file); then the lane index + 1 ("V1", "A10"). A lane is visible
// when its first clip is (an empty lane is), and muted when it has clips and all are at volume 0.
// Tracks with a negative lane count as lane 0.
#pragma once

#include "model/editor_track.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace tovalen {

class NoltEditorEngine;

/// The lane a track of layer index LAYERINDEX is drawn on: the index, or 0 for a negative one
/// (a hand-edited file).
int64_t drawnLane(int64_t layerIndex);
/// The lane TRACK is drawn on (a negative lane counts as 0).
int64_t laneOf(const EditorTrack& track);
/// The highest lane in use, 0 without tracks.
int64_t maxLayer(const QList<EditorTrack>& tracks);
/// The ids of LANE's tracks in track-list order.
QList<QUuid> laneTrackIDs(const QList<EditorTrack>& tracks, int64_t lane);
/// LANE's label ("L1", "V1", "T3", "O2", "A10").
QString laneLabel(const QList<EditorTrack>& tracks, int64_t lane);
/// True when LANE's first track is visible, or LANE is empty.
bool isLaneVisible(const QList<EditorTrack>& tracks, int64_t lane);
/// True when LANE has tracks and every one is at volume exactly 0.
bool isLaneMuted(const QList<EditorTrack>& tracks, int64_t lane);
/// What one lane's header shows.
struct LaneState {
  QString label;         ///< as laneLabel gives it
  bool visible = true;   ///< as isLaneVisible gives it
  bool muted = false;    ///< as isLaneMuted gives it
};
/// The state of every lane from 0 to maxLayer(TRACKS), lane 0 first, from one pass over TRACKS.
std::vector<LaneState> laneStates(const QList<EditorTrack>& tracks);
/// The colour of a lane labelled LABEL: audio for "A", text for "T", the standard blue otherwise.
QColor laneColour(const QString& label);

/// Makes LANE's tracks the selection, its first one the primary, in one change; nothing for an
/// empty lane.
void selectAllClipsOnLane(NoltEditorEngine& engine, int64_t lane);
/// A lane header's click: clears the selection when it is exactly LANE's tracks, otherwise selects
/// them (selectAllClipsOnLane); nothing for an empty lane. No undo step.
void toggleLaneSelection(NoltEditorEngine& engine, int64_t lane);
/// Asks for the storyboard of a text lane: posts "TriggerAIBatchFromTranscript" with "layerIndex".
void requestStoryFromTextLane(int64_t lane);
/// The lane menu's storyboard item text.
QString storyMenuItemLabel();

}  // namespace tovalen
