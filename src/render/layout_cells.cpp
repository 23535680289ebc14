/*
 * Works out where a clip goes in the content rectangle from its layout and its rank among the
 * clips shown with it. layoutCell filters and lane-sorts the clips that share the layout, finds
 * the track's rank by id, and hands rank and count to the cell arithmetic. Nothing is stored, so
 * the same inputs give the same cell.
 */
#include "render/layout_cells.h"

#include <algorithm>

namespace tovalen {

QList<EditorTrack> videoClipsByLane(const QList<EditorTrack>& video, std::initializer_list<LayoutPreference> layouts) {
  QList<EditorTrack> out;
  for (const EditorTrack& t : video)
    if (std::find(layouts.begin(), layouts.end(), t.layoutPreference) != layouts.end()) out.push_back(t);
  // Stable, so clips on one lane keep their list order and do not swap cells.
  std::stable_sort(out.begin(), out.end(), [](const EditorTrack& a, const EditorTrack& b) { return a.layerIndex < b.layerIndex; });
  return out;
}

int positionIn(const QList<EditorTrack>& list, const EditorTrack& track) {
  for (int i = 0; i < list.size(); ++i)
    if (list[i].id() == track.id()) return i;
  return 0;
}

QRectF pipCell(const QRectF& c, int i) {
  const double w = 0.35 * c.width(), h = 0.35 * c.height();
  return {c.right() - w - 0.05 * c.width() - i * 0.05 * c.width(), c.bottom() - h - 0.05 * c.height() - i * 0.05 * c.height(), w, h};
}

// In frame coordinates a QRectF's top() is its lowest y and bottom() its highest.
QRectF tiledCell(const QRectF& c, const QSizeF& project, int i, int n) {
  const double hw = c.width() / 2, hh = c.height() / 2;
  if (n >= 3) {
    // Clips past the fourth share the lower-right quarter.
    switch (std::min(i, 3)) {
      case 0: return {c.left(), c.top() + hh, hw, hh};
      case 1: return {c.left() + hw, c.top() + hh, hw, hh};
      case 2: return {c.left(), c.top(), hw, hh};
      default: return {c.left() + hw, c.top(), hw, hh};
    }
  }
  if (project.width() >= project.height()) return {i == 0 ? c.left() : c.left() + hw, c.top(), hw, c.height()};
  return {c.left(), i == 0 ? c.top() + hh : c.top(), c.width(), hh};
}

std::optional<QRectF> layoutCell(const QList<EditorTrack>& video, const EditorTrack& track, const QRectF& c,
                                 const QSizeF& project) {
  switch (track.layoutPreference) {
    case LayoutPreference::fullScreen: return std::nullopt;
    case LayoutPreference::pip: return pipCell(c, positionIn(videoClipsByLane(video, {LayoutPreference::pip}), track));
    case LayoutPreference::split:
    case LayoutPreference::quad: {
      // Split and quad clips are counted together: one split and two quads give n = 3, hence
      // quarters.
      const QList<EditorTrack> tiled = videoClipsByLane(video, {LayoutPreference::split, LayoutPreference::quad});
      // A clip that is not among them is tiled with them all the same.
      const int n = int(tiled.size()) + (std::any_of(tiled.cbegin(), tiled.cend(), [&](const EditorTrack& t) { return t.id() == track.id(); }) ? 0 : 1);
      return tiledCell(c, project, positionIn(tiled, track), n);
    }
  }
  return std::nullopt;
}

}  // namespace tovalen
