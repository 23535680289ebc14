// The overlay boxes' drags and the layout picker's buttons.
#include "ui/editor/state/editor_view_state.h"

#include "editing/timeline_queries.h"
#include "engine/nolt_editor_engine.h"
#include "ui/editor/state/canvas_stage.h"

#include <algorithm>
#include <cmath>

namespace tovalen {

namespace {

// The smallest width and height of a box, as a fraction of the video's.
constexpr double kMinBoxSide = 0.05;

// A side of START + DELTA, at least the smallest side; not a number gives the smallest side.
double boxSide(double start, double delta) {
  const double v = start + delta;
  // The explicit test is needed because std::max with a NaN first argument returns the NaN. A
  // start of 0.3 with a delta of -0.4 gives -0.1, raised to 0.05.
  return std::isnan(v) ? kMinBoxSide : std::max(v, kMinBoxSide);
}

}  // namespace

QPointF EditorViewState::overlayBasePosition(const EditorTrack& track, const MediaTime& now, bool isShapeBox) {
  // An image with crop scaling keeps its stored position even when it has position keyframes; a
  // shape box skips this rule.
  if (!isShapeBox && track.imageURL && (!track.cropScaleKeyframes().isEmpty() || track.cropScale != 1.0f))
    return track.normalizedTextPosition;
  if (!track.positionKeyframes().isEmpty()) return track.interpolatedPosition(now);
  return track.normalizedTextPosition;
}

// The translation is the whole distance since the press, not the step since the last call, because
// it is added to the latched start. On a video 800 wide, a start of 0.5 and a translation of 200
// give 0.75. A video side of 0 adds nothing.
void EditorViewState::dragOverlayBoxChanged(const EditorTrack& track, const QPointF& base, const QSizeF& video,
                                            const QPointF& translation) {
  // True only at a drag's first change; later calls keep the start latched here, even if the base
  // passed in has moved.
  if (activeTextDragID_ != track.id()) {
    setActiveTextDragID(track.id());
    setDragStartPos(base);
    if (engine_.selectedTrackID() != track.id()) engine_.setSelectedTrackID(track.id());
  }
  if (!dragStartPos_) return;
  const double x = dragStartPos_->x() + (video.width() > 0 ? translation.x() / video.width() : 0.0);
  const double y = dragStartPos_->y() + (video.height() > 0 ? translation.y() / video.height() : 0.0);
  setTempTextPos(QPointF(unitClamp(x), unitClamp(y)));
}

void EditorViewState::dragResizeHandleChanged(const EditorTrack& track, const QPointF& base, const QSizeF& video,
                                              const QPointF& translation) {
  if (activeTextDragID_ != track.id()) {
    setActiveTextDragID(track.id());
    setDragStartPos(base);
    // Only a resize sets the start size, which is how endOverlayDrag() tells it from a move.
    setDragStartSize(track.boxSize);
  }
  if (!dragStartSize_ || !dragStartPos_) return;
  const QSizeF start = *dragStartSize_;
  const double w = boxSide(start.width(), video.width() > 0 ? translation.x() / video.width() : 0.0);
  const double h = boxSide(start.height(), video.height() > 0 ? translation.y() / video.height() : 0.0);
  setTempBoxSize(QSizeF(w, h));
  // The centre moves by half the growth, so the top-left corner stays put: a centre of 0.5 and a
  // width growing from 0.2 to 0.3 give 0.55, with the left edge still at 0.4. Using the limited
  // sides holds the corner at the smallest size too.
  setTempTextPos(QPointF(dragStartPos_->x() + (w - start.width()) / 2, dragStartPos_->y() + (h - start.height()) / 2));
}

// Commits the live values as one undo step, then clears the drag state. Without a live position,
// or with the track gone meanwhile, nothing is stored and no undo step is made.
void EditorViewState::endOverlayDrag(const EditorTrack& track) {
  const std::optional<QPointF> position = tempTextPos_;
  const std::optional<QSizeF> size = tempBoxSize_;
  const bool resized = dragStartSize_.has_value();
  const bool found = indexOfTrack(engine_.tracks(), track.id()) >= 0;
  // A resize commits only with both live values; a move with its centre.
  if (position && (!resized || size) && found) {
    engine_.pushUndo(QStringLiteral("Update Text"));
    engine_.editTracks([&](QList<EditorTrack>& tracks) {
      const qsizetype i = indexOfTrack(tracks, track.id());
      EditorTrack& t = tracks[i];
      // Keyframes would pull the box back to their path: the dropped place wins.
      if (!t.positionKeyframes().isEmpty()) t.setPositionKeyframes({});
      t.normalizedTextPosition = *position;
      if (resized && size) t.boxSize = *size;
    });
    engine_.scheduleDebouncedRebuild();
  }
  // Runs whether or not anything was committed; an id left here would make the next drag of this
  // track reuse the old start.
  setActiveTextDragID(std::nullopt);
  setTempTextPos(std::nullopt);
  setDragStartPos(std::nullopt);
  setTempBoxSize(std::nullopt);
  setDragStartSize(std::nullopt);
}

void EditorViewState::applyLayoutOption(LayoutPreference option) {
  const std::optional<QUuid> selected = engine_.selectedTrackID();
  // Without a selection even the grid does nothing, though its call takes no track.
  if (!selected) return;
  switch (option) {
    case LayoutPreference::quad:
      // The compositor tiles split and grid alike: the grid's clips are stored as split.
      engine_.apply4WayGrid(LayoutPreference::split);
      return;
    case LayoutPreference::split:
      engine_.applyLayout(*selected, LayoutPreference::split);
      return;
    case LayoutPreference::fullScreen:
    case LayoutPreference::pip: {
      // Checked before the undo step, so a missing track leaves no empty step and the edit below
      // never indexes with -1.
      if (indexOfTrack(engine_.tracks(), *selected) < 0) return;
      engine_.pushUndo(QStringLiteral("Apply Layout"));
      engine_.editTracks([&](QList<EditorTrack>& tracks) { tracks[indexOfTrack(tracks, *selected)].layoutPreference = option; });
      engine_.rebuildComposition();
      return;
    }
  }
}

}  // namespace tovalen
