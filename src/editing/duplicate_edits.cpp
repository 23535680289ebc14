#include "editing/duplicate_edits.h"

#include "editing/move_edits.h"
#include "editing/timeline_queries.h"

#include <algorithm>

namespace tovalen::edits {

namespace {

// Appends a copy of TRACKS[INDEX] with a fresh id on the lane above every lane in use.
EditorTrack& appendCopy(QList<EditorTrack>& tracks, qsizetype index) {
  EditorTrack copy(QUuid::createUuid(), std::as_const(tracks)[index]);
  copy.layerIndex = nextLayerIndex(tracks);
  tracks.append(std::move(copy));
  return tracks.last();
}

}  // namespace

std::optional<Duplicate> duplicateText(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0 || !std::as_const(tracks)[i].textPayload) return std::nullopt;
  EditorTrack& copy = appendCopy(tracks, i);
  const QPointF p = copy.normalizedTextPosition;
  copy.normalizedTextPosition = QPointF(std::min(p.x() + kTextCopyNudge, kLargestNudgedCoordinate),
                                        std::min(p.y() + kTextCopyNudge, kLargestNudgedCoordinate));
  return Duplicate{copy.id(), copy.layerIndex};
}

std::optional<Duplicate> duplicateClip(QList<EditorTrack>& tracks, const QUuid& id) {
  const qsizetype i = indexOfTrack(tracks, id);
  if (i < 0) return std::nullopt;
  EditorTrack& copy = appendCopy(tracks, i);
  // The copy is a clip of its own: a linked partner is neither copied nor shared.
  copy.linkedTrackID.reset();
  return Duplicate{copy.id(), copy.layerIndex};
}

}  // namespace tovalen::edits
