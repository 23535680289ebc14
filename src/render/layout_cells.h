// Where the split, quad and picture-in-picture layouts put a video clip: its cell in the frame's
// content rectangle, in frame coordinates (origin at the lower left, y up). The compositor places
// clips in these cells; the editor canvas draws a clip's pan-and-scan window over its cell.
#pragma once

#include "model/editor_track.h"

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <initializer_list>
#include <optional>

namespace tovalen {

/// The tracks of VIDEO whose layout is one of LAYOUTS, stable-sorted by lane.
QList<EditorTrack> videoClipsByLane(const QList<EditorTrack>& video, std::initializer_list<LayoutPreference> layouts);

/// The position of TRACK in LIST (by id); 0 when it is not there.
int positionIn(const QList<EditorTrack>& list, const EditorTrack& track);

/// The cell of the I-th picture-in-picture inset in C: 35 % of C's width and height, the first
/// 5 % of C's width and height in from its top-right corner, each further one 5 % further left
/// and down.
QRectF pipCell(const QRectF& c, int i);

/// The cell of the I-th of N tiled clips in C for a project of PROJECT: halves side by side
/// (landscape or square project) or stacked (portrait) for two or fewer, quarters for three or
/// more.
QRectF tiledCell(const QRectF& c, const QSizeF& project, int i, int n);

/// The cell of TRACK among the video clips VIDEO shown with it (in lane order or not), in C for
/// a project of PROJECT; nothing for a full-screen clip. A clip VIDEO lacks counts as the first
/// of its layout.
std::optional<QRectF> layoutCell(const QList<EditorTrack>& video, const EditorTrack& track, const QRectF& c,
                                 const QSizeF& project);

}  // namespace tovalen
