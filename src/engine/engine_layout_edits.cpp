// The layout edits of the timeline: copies on a new lane, the canvas aspect, the cross-dissolve
// and the dip to black, the stacking order, layouts and the grid, and page flips between still
// images. The edits themselves are plain functions in src/editing; each member here checks what
// must be checked before the undo step, records it, runs the function as one write of the tracks,
// and ends the way every edit ends.
#include "engine/nolt_editor_engine.h"

#include "editing/duplicate_edits.h"
#include "editing/stacking_edits.h"
#include "editing/timeline_queries.h"
#include "editing/transition_edits.h"
#include "model/json_coding.h"
#include "platform/system/console_log.h"
#include "platform/system/number_format.h"

#include <QPointer>

#include <cmath>

namespace tovalen {

namespace {

// The undo snapshot holds the tracks, the selection and the length, not the canvas aspect, so the
// toggle registers a second handler in the same step that puts the aspect back (and, run while
// undoing, registers its own inverse for the redo).
void registerAspectRestore(NoltEditorEngine& engine, bool portrait) {
  QPointer<NoltEditorEngine> self(&engine);
  engine.undoManager()->registerUndo([self, portrait] {
    if (!self) return;
    registerAspectRestore(*self, self->isPortraitMode());
    self->setIsPortraitMode(portrait);
  });
}

// The two clips of a transition, or nothing (silently) when either id names no track.
std::optional<std::pair<EditorTrack, EditorTrack>> pairOf(const QList<EditorTrack>& tracks, const QUuid& firstID,
                                                          const QUuid& secondID) {
  const qsizetype a = indexOfTrack(tracks, firstID);
  const qsizetype b = indexOfTrack(tracks, secondID);
  if (a < 0 || b < 0) return std::nullopt;
  return std::pair{tracks[a], tracks[b]};
}

// The checks a dissolve and a dip share: one lane, and the second clip where the first ends.
// NAME begins the refusals ("Cross-dissolve", "Dip-to-black").
bool followEachOther(const EditorTrack& first, const EditorTrack& second, const QString& name) {
  if (first.layerIndex != second.layerIndex) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: ") + name + QStringLiteral(" requires tracks on the same layer."));
    return false;
  }
  const double gap = edits::transitionGap(first, second);
  if (!(gap < edits::kContiguityTolerance)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: ") + name + QStringLiteral(" requires contiguous tracks (gap: ") +
                     formatDouble(gap) + QStringLiteral("s)."));
    return false;
  }
  return true;
}

QString betweenText(const QUuid& firstID, const QUuid& secondID) {
  return QStringLiteral(" between ") + uuidText(firstID) + QStringLiteral(" and ") + uuidText(secondID);
}

}  // namespace

// --- Copies and the canvas aspect ----------------------------------------------------------------

void NoltEditorEngine::duplicateText(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !std::as_const(tracks_)[i].textPayload) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Only text tracks can be duplicated currently."));
    return;
  }
  std::optional<edits::Duplicate> copy;
  applyTrackEdit(QStringLiteral("Duplicate Text"),
                 [&](QList<EditorTrack>& tracks) { copy = edits::duplicateText(tracks, trackID); });
  setSelectedTrackID(copy->id);
  ConsoleLog::line(QStringLiteral("📑 Engine: Duplicated text track to new layer."));
}

void NoltEditorEngine::duplicateClip(const QUuid& trackID) {
  if (indexOfTrack(tracks_, trackID) < 0) return;
  std::optional<edits::Duplicate> copy;
  applyTrackEdit(QStringLiteral("Duplicate Clip"),
                 [&](QList<EditorTrack>& tracks) { copy = edits::duplicateClip(tracks, trackID); });
  setSelectedTrackID(copy->id);
  ConsoleLog::line(QStringLiteral("📑 Engine: Duplicated track ") + uuidText(trackID) + QStringLiteral(" → new layer ") +
                   QString::number(copy->layerIndex) + QLatin1Char('.'));
}

void NoltEditorEngine::toggleAspectRatio() {
  pushUndo(QStringLiteral("Toggle Aspect Ratio"));
  registerAspectRestore(*this, isPortraitMode_);
  setIsPortraitMode(!isPortraitMode_);
  ConsoleLog::line(QStringLiteral("🎬 Engine: Project aspect ratio swapped. Portrait Mode is now: ") +
                   (isPortraitMode_ ? QStringLiteral("true") : QStringLiteral("false")));
  startRebuild();
}

// --- Cross-dissolve and dip to black -------------------------------------------------------------

void NoltEditorEngine::applyCrossDissolve(const QUuid& firstID, const QUuid& secondID, double duration) {
  const auto pair = pairOf(tracks_, firstID, secondID);
  if (!pair || !followEachOther(pair->first, pair->second, QStringLiteral("Cross-dissolve"))) return;
  // A dissolve longer than the first clip would slide the second clip past the first one's start,
  // and one that pulls a clip before the timeline's start would give it a negative start.
  if (!edits::crossDissolveFits(tracks_, pair->first, pair->second, duration)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Cross-dissolve duration does not fit these tracks (duration: ") +
                     formatDouble(duration) + QStringLiteral("s)."));
    return;
  }
  applyTrackEdit(QStringLiteral("Apply Cross-Dissolve"), [&](QList<EditorTrack>& tracks) {
    edits::applyCrossDissolve(tracks, firstID, secondID, duration);
  });
  ConsoleLog::line(QStringLiteral("✨ Engine: Applied ") + formatDouble(duration) + QStringLiteral("s cross-dissolve") +
                   betweenText(firstID, secondID));
}

void NoltEditorEngine::applyDipToBlack(const QUuid& firstID, const QUuid& secondID, double duration) {
  const auto pair = pairOf(tracks_, firstID, secondID);
  if (!pair || !followEachOther(pair->first, pair->second, QStringLiteral("Dip-to-black"))) return;
  const double fade = edits::dipToBlackFade(pair->first, pair->second, duration);
  // A fade that is not a number would be stored in the project as it is.
  if (!std::isfinite(fade)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Dip-to-black duration must be a finite number (duration: ") +
                     formatDouble(duration) + QStringLiteral("s)."));
    return;
  }
  applyTrackEdit(QStringLiteral("Apply Dip to Black"),
                 [&](QList<EditorTrack>& tracks) { edits::applyDipToBlack(tracks, firstID, secondID, fade); });
  ConsoleLog::line(QStringLiteral("✨ Engine: Applied ") + formatDouble(fade) + QStringLiteral("s dip-to-black") +
                   betweenText(firstID, secondID));
}

// --- Stacking order ------------------------------------------------------------------------------
// Clip times do not change here, so the timeline length that applyTrackEdit recomputes stays. A
// forward or backward step (and a swap of layouts) without a partner leaves its recorded step as
// its only effect.

void NoltEditorEngine::moveLayer(const QSet<QUuid>& trackIDs, bool moveDown) {
  if (trackIDs.isEmpty()) return;
  applyTrackEdit(moveDown ? QStringLiteral("Move Layer Down") : QStringLiteral("Move Layer Up"),
                 [&](QList<EditorTrack>& tracks) { edits::moveLayer(tracks, trackIDs, moveDown); });
}

void NoltEditorEngine::bringToFront(const QSet<QUuid>& trackIDs) {
  if (trackIDs.isEmpty()) return;
  applyTrackEdit(QStringLiteral("Bring to Front"),
                 [&](QList<EditorTrack>& tracks) { edits::bringToFront(tracks, trackIDs); });
}

void NoltEditorEngine::sendToBack(const QSet<QUuid>& trackIDs) {
  if (trackIDs.isEmpty()) return;
  applyTrackEdit(QStringLiteral("Send to Back"), [&](QList<EditorTrack>& tracks) { edits::sendToBack(tracks, trackIDs); });
}

void NoltEditorEngine::bringForward(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i >= 0) tradeLanes(QStringLiteral("Bring Forward"), i, edits::stackingPartner(tracks_, i, true));
}

void NoltEditorEngine::sendBackward(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i >= 0) tradeLanes(QStringLiteral("Send Backward"), i, edits::stackingPartner(tracks_, i, false));
}

void NoltEditorEngine::tradeLanes(const QString& actionName, qsizetype index, qsizetype partner) {
  pushUndo(actionName);
  if (partner < 0) return;
  editTracks([&](QList<EditorTrack>& tracks) { edits::swapLanes(tracks, index, partner); });
  startRebuild();
}

// --- Layouts and the grid ------------------------------------------------------------------------

void NoltEditorEngine::applyLayout(const QUuid& trackID, LayoutPreference layout) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0) return;
  if (std::as_const(tracks_)[i].layoutPreference != layout) {
    applyTrackEdit(QStringLiteral("Apply Layout"), [&](QList<EditorTrack>& tracks) { tracks[i].layoutPreference = layout; });
    return;
  }
  tradeLanes(QStringLiteral("Swap Layout"), i, edits::layoutPartner(tracks_, i, layout));
}

void NoltEditorEngine::apply4WayGrid(LayoutPreference layout) {
  const MediaTime playhead = currentTime_;
  applyTrackEdit(QStringLiteral("Apply 4-Way Grid"),
                 [&](QList<EditorTrack>& tracks) { edits::apply4WayGrid(tracks, playhead, layout); });
}

QList<EditorTrack> NoltEditorEngine::visibleTracksAtTime(const MediaTime& time) const {
  return edits::visibleTracksAtTime(tracks_, time);
}

// --- Page flips ----------------------------------------------------------------------------------

void NoltEditorEngine::applyPageFlipTransition(ImageTransition transition, const QUuid& fromTrackID,
                                               const QUuid& toTrackID, double duration) {
  const auto pair = pairOf(tracks_, fromTrackID, toTrackID);
  if (!pair) return;
  const auto& [from, to] = *pair;
  if (from.layerIndex != to.layerIndex) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Image transition requires tracks on the same layer."));
    return;
  }
  // The outgoing clip is lengthened up to the incoming one's start: that must come after its own.
  if (!from.isImage() || !to.isImage() || !(to.startTimeInTimeline > from.startTimeInTimeline)) {
    ConsoleLog::line(QStringLiteral("⚠️ Engine: Image transition requires two image tracks, the second starting after the first."));
    return;
  }
  const std::optional<double> d = edits::pageFlipDuration(from, to, duration);
  if (!d) return;
  const QString name = displayName(transition);
  applyTrackEdit(QStringLiteral("Apply ") + name, [&](QList<EditorTrack>& tracks) {
    edits::putPageFlip(tracks[indexOfTrack(tracks, fromTrackID)], to, transition, *d);
  });
  ConsoleLog::line(QStringLiteral("📖 Engine: Applied ") + name + QStringLiteral(" (") + formatDouble(*d) +
                   QStringLiteral("s)") + betweenText(fromTrackID, toTrackID));
}

void NoltEditorEngine::removePageFlipTransition(const QUuid& trackID) {
  const qsizetype i = indexOfTrack(tracks_, trackID);
  if (i < 0 || !std::as_const(tracks_)[i].imageTransition) return;
  applyTrackEdit(QStringLiteral("Remove Page Flip Transition"),
                 [&](QList<EditorTrack>& tracks) { edits::removePageFlip(tracks[i]); });
}

void NoltEditorEngine::applyPageFlipTransitionToLane(ImageTransition transition, int64_t layerIndex, double duration) {
  if (edits::laneImageClips(tracks_, layerIndex).size() < 2) return;
  applyTrackEdit(QStringLiteral("Apply ") + displayName(transition) + QStringLiteral(" to Lane"),
                 [&](QList<EditorTrack>& tracks) {
                   edits::applyPageFlipTransitionToLane(tracks, transition, layerIndex, duration);
                 });
}

}  // namespace tovalen
