// The structure edits of the timeline: split and join, gaps, start times and trims, moves and
// shifts, deletes and ripple deletes, and the lane renumbering. The edits themselves are plain
// functions in src/editing; each member here checks what must be checked before the undo step,
// records it, runs the function as one write of the tracks, and ends the way every edit ends.
#include "engine/nolt_editor_engine.h"

#include "editing/delete_edits.h"
#include "editing/move_edits.h"
#include "editing/split_join.h"
#include "editing/timeline_queries.h"
#include "editing/timing_edits.h"
#include "model/json_coding.h"
#include "platform/av/asset.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"

#include <cmath>

namespace tovalen {

namespace {

// The length of the file a clip plays, so that a trim never reaches past its end. The probe is
// the process-wide cached one: the rebuild has already read the files of the timeline's clips.
std::optional<MediaTime> mediaLengthOf(const EditorTrack& track) {
  // A clip without a file, a failed probe and a length that is not a positive number all give
  // nullopt, so trimTrack is never handed a zero or endless length as if it were the end of a
  // file.
  if (!track.assetURL) return std::nullopt;
  const MediaResult<MediaTime> length = Asset::create(*track.assetURL)->duration();
  if (!length || !length.value().isNumeric() || length.value() <= MediaTime::zero()) return std::nullopt;
  return length.value();
}

// indexOfTrack answers with a negative index for an unknown id. The edits below ask this before
// they push an undo step, so an id that is no longer on the timeline ends quietly and leaves no
// empty step.
bool hasTrack(const QList<EditorTrack>& tracks, const QUuid& id) { return indexOfTrack(tracks, id) >= 0; }

}  // namespace

// --- Split and join ------------------------------------------------------------------------------

MediaTime NoltEditorEngine::snapToFrameGrid() const { return edits::snapToFrameGrid(currentTime_, projectFPS_); }

// Without an id the selected clip is meant. The playhead is snapped to the frame grid before the
// test, so a playhead just inside an edge can land on that edge and give false.
bool NoltEditorEngine::canSplitAtPlayhead(std::optional<QUuid> trackID) const {
  const std::optional<QUuid> target = trackID ? trackID : selectedTrackID_;
  if (!target) return false;
  const qsizetype i = indexOfTrack(tracks_, *target);
  return i >= 0 && edits::isStrictlyInside(tracks_[i], snapToFrameGrid());
}

// The missing id is what marks a split by the user. A call that names its clip only writes the
// tracks and returns the new piece: it pushes no undo step, leaves the selection and playhead
// alone and starts no rebuild, so its caller has to see to those.
std::optional<QUuid> NoltEditorEngine::splitTrack(std::optional<QUuid> trackID, std::optional<MediaTime> time) {
  const bool userSplit = !trackID;
  const std::optional<QUuid> target = trackID ? trackID : selectedTrackID_;
  if (!target) return std::nullopt;
  const qsizetype i = indexOfTrack(tracks_, *target);
  if (i < 0) return std::nullopt;
  // This is a copy, because the clip is still needed after calls that may touch the engine's
  // state. Reading through std::as_const keeps the implicitly shared list from detaching just to
  // be read.
  const EditorTrack clip = std::as_const(tracks_)[i];
  const MediaTime cut = edits::splitCutTime(clip, time.value_or(currentTime_), projectFPS_);
  // This must come before canSplitAtPlayhead, which reads the current time: the check below then
  // judges the cut itself and not the place where the playhead stood.
  if (userSplit && !clip.isAudioOnly) setCurrentTime(cut);
  // Only a cut at the playhead is tested here; a time passed in is judged by splitPoint alone.
  if (!time && !canSplitAtPlayhead(trackID)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid split point. Playhead is on a boundary or outside the track."));
    return std::nullopt;
  }
  // A piece too short is refused before the undo step, so the refusal leaves no empty step.
  if (!edits::splitPoint(clip, cut)) return std::nullopt;
  if (userSplit) pushUndo(QStringLiteral("Split Track"));
  std::optional<QUuid> right;
  const int32_t fps = projectFPS_;
  editTracks([&](QList<EditorTrack>& tracks) { right = edits::splitTrack(tracks, *target, cut, fps); });
  if (!userSplit || !right) return right;
  updateMasterDuration();
  setSelectedTrackID(*right);
  // The start is read from the list as it is after the write, by the id of the new piece, since
  // the index found earlier belongs to the left one.
  const MediaTime rightStart = std::as_const(tracks_)[indexOfTrack(tracks_, *right)].startTimeInTimeline;
  setCurrentTime(rightStart);
  ConsoleLog::line(QStringLiteral("✂️ Engine: Split track perfectly abutted at physical boundary ") +
                   formatDouble(rightStart.seconds()) + QLatin1Char('s'));
  // The start is captured by value, so the task does not depend on this call's locals if it runs
  // after the call has returned.
  startTask([this, rightStart](Completion done) { seekThenRebuild(rightStart, std::move(done)); });
  return right;
}

bool NoltEditorEngine::isContiguous(const EditorTrack& candidate, const EditorTrack& first) const {
  return edits::isContiguous(candidate, first);
}

// With recordUndo the clip and its linked audio are joined through joinTracks, and the selection,
// length and rebuild follow. Without it there is one join with the follower and nothing else, not
// even a message when there is no follower.
void NoltEditorEngine::joinTracks(const QUuid& trackID, bool recordUndo) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0) return;
  // A negative index means that no clip follows directly. It is asked before pushUndo so that a
  // join that cannot happen leaves no step.
  if (edits::followerIndex(tracks_, i) < 0) {
    if (recordUndo) ConsoleLog::line(QStringLiteral("⚠️ Engine: No contiguous track found to join with."));
    return;
  }
  if (!recordUndo) {
    editTracks([&](QList<EditorTrack>& tracks) { edits::joinWithFollower(tracks, trackID); });
    return;
  }
  pushUndo(QStringLiteral("Join Tracks"));
  QList<edits::Join> joins;
  editTracks([&](QList<EditorTrack>& tracks) { joins = edits::joinTracks(tracks, trackID); });
  // A selection that named a removed clip now names the clip it became part of.
  for (const edits::Join& join : std::as_const(joins)) {
    // The joins are replayed in order, so a selection moved to a kept clip moves on if a later
    // join removes that clip in turn.
    if (selectedTrackID_ == join.removed) {
      setSelectedTrackID(join.kept);
    } else if (selectedTrackIDs_.contains(join.removed)) {
      // The set is changed as a copy and handed over whole through its setter. If both halves were
      // selected they fall together: {A, B} with B joined into A becomes {A}.
      QSet<QUuid> selection = selectedTrackIDs_;
      selection.remove(join.removed);
      selection.insert(join.kept);
      setSelectedTrackIDs(std::move(selection));
    }
  }
  updateMasterDuration();
  ConsoleLog::line(QStringLiteral("🔗 Engine: Healed/Joined track ") + uuidText(trackID) +
                   QStringLiteral(" and its linked audio."));
  startRebuild();
}

// --- Gaps, start times and trims -----------------------------------------------------------------

void NoltEditorEngine::insertGap(const MediaTime& at, const MediaTime& gap) {
  // A negative gap would pull clips back over each other and below zero.
  if (!at.isNumeric() || !gap.isNumeric() || gap < MediaTime::zero()) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid gap: the position and length must be finite, the length not negative."));
    return;
  }
  // A gap of zero passes the check above and is still run as an edit. The times are captured by
  // value.
  applyTrackEdit(QStringLiteral("Insert Gap"), [at, gap](QList<EditorTrack>& tracks) { edits::insertGap(tracks, at, gap); });
}

void NoltEditorEngine::updateStartTime(const QUuid& trackID, double seconds, bool recordUndo) {
  if (!hasTrack(tracks_, trackID)) return;
  if (!std::isfinite(seconds)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid start time: ") + formatDouble(seconds));
    return;
  }
  // This form is a bare write of the tracks, with no undo step, and it passes false where the
  // recorded form passes true.
  if (!recordUndo) {
    editTracks([&](QList<EditorTrack>& tracks) { edits::setStartTime(tracks, trackID, seconds, false); });
    return;
  }
  applyTrackEdit(QStringLiteral("Update Start Time"), [trackID, seconds](QList<EditorTrack>& tracks) {
    edits::setStartTime(tracks, trackID, seconds, true);
  });
}

void NoltEditorEngine::trimTrack(const QUuid& trackID, double seconds, bool includeLinked, bool recordUndo, bool ripple) {
  if (!hasTrack(tracks_, trackID)) return;
  // Both branches below run this same edit, so a drag step and the final trim cannot differ in
  // their result. The file length is handed over as a function, which leaves it to the edit to ask
  // for it.
  const TrackEdit trim = [=](QList<EditorTrack>& tracks) {
    edits::trimTrack(tracks, trackID, seconds, includeLinked, ripple, mediaLengthOf);
  };
  // The live drag step (and a partner step) changes the clips and nothing else.
  if (includeLinked && recordUndo) applyTrackEdit(QStringLiteral("Trim Track"), trim);
  else editTracks(trim);
}

// --- Moves and shifts ----------------------------------------------------------------------------

int64_t NoltEditorEngine::nextLayerIndex() const { return edits::nextLayerIndex(tracks_); }

void NoltEditorEngine::moveTrack(const QUuid& trackID, int64_t lane, const MediaTime& start, bool recordUndo) {
  if (!hasTrack(tracks_, trackID)) return;
  if (!start.isNumeric()) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Invalid start time: ") + formatDouble(start.seconds()));
    return;
  }
  if (!recordUndo) {
    // Lane numbers are left as they are here. Only the recorded move compacts them, inside the
    // same write, so that undoing the move takes back the renumbering with it.
    editTracks([&](QList<EditorTrack>& tracks) { edits::moveTrack(tracks, trackID, lane, start, false); });
    return;
  }
  applyTrackEdit(QStringLiteral("Move Track"), [trackID, lane, start](QList<EditorTrack>& tracks) {
    edits::moveTrack(tracks, trackID, lane, start, true);
    edits::compactLayerIndices(tracks);
  });
}

void NoltEditorEngine::moveClips(const QHash<QUuid, MediaTime>& dragStarts, double offset) {
  const QSet<QUuid> selection = selectedTrackIDs_;
  const int32_t fps = projectFPS_;
  // The lambda holds references to this function's locals, so it has to run before applyTrackEdit
  // returns. It must not be kept for later.
  applyTrackEdit(QStringLiteral("Move Clips"), [&](QList<EditorTrack>& tracks) {
    edits::moveClips(tracks, dragStarts, offset, selection, fps);
    edits::compactLayerIndices(tracks);
  });
}

void NoltEditorEngine::shiftClips(bool ripple, double offset) {
  // Nothing selected or no distance to go returns before applyTrackEdit, so neither leaves an undo
  // step.
  if (selectedTrackIDs_.isEmpty() || offset == 0) return;
  const QSet<QUuid> selection = selectedTrackIDs_;
  const int32_t fps = projectFPS_;
  applyTrackEdit(ripple ? QStringLiteral("Ripple Shift Clips") : QStringLiteral("Shift Clips"),
                 [&](QList<EditorTrack>& tracks) {
                   edits::shiftClips(tracks, selection, ripple, offset, fps);
                   edits::compactLayerIndices(tracks);
                 });
}

// The clips are those the caller names, which need not be the selection.
void NoltEditorEngine::snapToPrevious(const QSet<QUuid>& trackIDs) {
  if (trackIDs.isEmpty()) return;
  applyTrackEdit(QStringLiteral("Snap to Previous"),
                 [&](QList<EditorTrack>& tracks) { edits::snapToPrevious(tracks, trackIDs); });
}

// --- Deletes -------------------------------------------------------------------------------------

bool NoltEditorEngine::isLinkedPartner(const EditorTrack& p, const EditorTrack& t) const {
  return edits::isLinkedPartner(p, t);
}

void NoltEditorEngine::deleteMedia(const QUuid& trackID) {
  if (!hasTrack(tracks_, trackID)) return;
  // The edit reports every clip it took away, which can be more than the one named. The selection
  // is cleared only if it was among them.
  QSet<QUuid> removed;
  // The length is recomputed here too: a stale length would give an export a black tail.
  applyTrackEdit(QStringLiteral("Delete Media"),
                 [&](QList<EditorTrack>& tracks) { removed = edits::deleteTrack(tracks, trackID); });
  if (selectedTrackID_ && removed.contains(*selectedTrackID_)) setSelectedTrackID(std::nullopt);
}

// The steps are written out instead of going through applyTrackEdit because this edit ends with a
// seek to the anchor that the edit itself returns.
void NoltEditorEngine::rippleDelete(const QUuid& trackID) {
  if (!hasTrack(tracks_, trackID)) return;
  pushUndo(QStringLiteral("Ripple Delete"));
  std::optional<edits::RippleDelete> result;
  editTracks([&](QList<EditorTrack>& tracks) { result = edits::rippleDeleteTrack(tracks, trackID); });
  // The result is read without a check: editTracks runs the lambda before it returns, and the
  // lambda always fills it.
  if (selectedTrackID_ && result->removed.contains(*selectedTrackID_)) setSelectedTrackID(std::nullopt);
  updateMasterDuration();
  const MediaTime anchor = result->anchor;
  startTask([this, anchor](Completion done) { seekThenRebuild(anchor, std::move(done)); });
}

void NoltEditorEngine::deleteClips() {
  // Fewer than two selected clips count as a single delete, which records its own step and clears
  // the selection itself. With no selected clip either, nothing happens.
  if (selectedTrackIDs_.size() < 2) {
    if (selectedTrackID_) deleteMedia(*selectedTrackID_);
    return;
  }
  const QSet<QUuid> selection = selectedTrackIDs_;
  applyTrackEdit(QStringLiteral("Delete Clips"),
                 [&](QList<EditorTrack>& tracks) { edits::deleteClips(tracks, selection); });
  setSelectedTrackID(std::nullopt);
}

void NoltEditorEngine::rippleDeleteClips() {
  if (selectedTrackIDs_.size() < 2) {
    if (selectedTrackID_) rippleDelete(*selectedTrackID_);
    return;
  }
  // The selection is copied first, so the edit works on a fixed set of ids whatever happens to the
  // member meanwhile.
  const QSet<QUuid> selection = selectedTrackIDs_;
  applyTrackEdit(QStringLiteral("Ripple Delete Clips"),
                 [&](QList<EditorTrack>& tracks) { edits::rippleDeleteClips(tracks, selection); });
  setSelectedTrackID(std::nullopt);
}

// No undo step is pushed here. Edits that need the renumbering undone with them call the plain
// function inside their own write instead.
void NoltEditorEngine::compactLayerIndices() { editTracks(edits::compactLayerIndices); }

}  // namespace tovalen
