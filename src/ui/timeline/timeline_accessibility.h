// How the timeline presents itself to assistive technology: the panel is a pane named
// "Timeline"; the lane area ("Lanes") is a list whose items are the clips, each named by its
// label text, with its rectangle on screen and its selected state; the ruler ("Ruler") has the
// markers as children, each named by its help text; the playhead ("Playhead") is a graphic, the
// line alone, whose extents move with it. Clips and markers are painted, not widgets, so they
// are virtual children.
#pragma once

namespace tovalen {

/// Installs the timeline's accessibility factory once; the panel calls it when it is made.
void installTimelineAccessibility();

}  // namespace tovalen
