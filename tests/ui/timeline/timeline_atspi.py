#!/usr/bin/env python3
"""Reads the timeline panel through its accessibility tree, as a screen reader sees it.

Finds the panel, the lane area with one child per clip (named by its label, with its rectangle and
selected state), the ruler with one child per marker (named by its help text), the playhead (its
line, where it stands) and the toolbar's controls by name; sets the zoom slider through its value
and reads it back; and photographs the window. Fails with a message on the first thing it cannot
find.

Usage: timeline_atspi.py OUTDIR SUFFIX SCALE
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from atspi_support import application, fail, note, open_notes, screenshot, wait_for, walk  # noqa: E402

outdir, suffix, scale = sys.argv[1:4]
scale = float(scale)
open_notes(f"{outdir}/accessibility-{suffix}.txt")


def find(name, root=None):
    def probe():
        for node in walk(root or application()):
            if node.name == name:
                return node
        return None
    return wait_for(f"'{name}'", probe)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


wait_for("the showcase on the accessibility bus", application)
for name in ("Timeline", "Lanes", "Ruler", "Playhead", "Zoom Out", "Zoom In", "Zoom to Fit (Shift+Z)",
             "Snap: On (S)", "Zoom"):
    node = find(name)
    note(f"found {name!r} role={node.getRoleName()}")

lanes = find("Lanes")
clips = {c.name: c for c in children(lanes)}
note("clips: " + ", ".join(sorted(clips)))
for name in ("Interview take 3.mp4", "broll.mov", "music.m4a", "Opening title", "Rounded"):
    if name not in clips:
        fail(f"no clip named {name!r} under Lanes")
title = clips["Opening title"]
if not title.getState().contains(pyatspi.STATE_SELECTED):
    fail("the selected title is not reported selected")
if clips["broll.mov"].getState().contains(pyatspi.STATE_SELECTED):
    fail("an unselected clip is reported selected")
box = extents(title)
# 3 s at 70 points per second; the bridge reports points or device pixels depending on the build.
if box.width not in (210, round(210 * scale)) or box.height not in (48, round(48 * scale)):
    fail(f"the title's rectangle is {box.width} x {box.height}")
note(f"'Opening title' at {box.x},{box.y} {box.width}x{box.height}, selected")

ruler = find("Ruler")
markers = sorted(c.name for c in children(ruler))
note("markers: " + " | ".join(markers))
expected = ["Bug \u00b7 Glitch \u00b7 0:09", "Chapter \u00b7 Intro \u00b7 0:01", "Highlight \u00b7 0:05"]
if markers != expected:
    fail(f"markers are {markers}, not {expected}")

# The playhead is the line at 3.2 s (70 points per second, the lanes 58 points from the panel's
# left edge), not the overlay it is drawn on.
panel = extents(find("Timeline"))


def playhead_at_3_2():
    box = extents(find("Playhead"))
    centre = box.x + box.width / 2 - panel.x
    return box.width <= 3 * scale and any(abs(centre - 282 * s) <= 2 * s for s in (1, scale)) and box


box = wait_for("the playhead's line at 3.2 s", playhead_at_3_2)
note(f"'Playhead' at {box.x},{box.y} {box.width}x{box.height}")

# The window as it first shows, before the zoom is touched.
ids = subprocess.run(["xdotool", "search", "--name", "Tovalen Timeline"], capture_output=True, text=True).stdout.split()
path = f"{outdir}/timeline-{suffix}.png"
screenshot(path, ids[-1] if ids else "root")
note(f"screenshot {path}")

slider = find("Zoom").queryValue()
before = slider.currentValue
slider.currentValue = 0.5
wait_for("the zoom slider at 0.5", lambda: abs(find("Zoom").queryValue().currentValue - 0.5) < 1e-3)
note(f"zoom slider {before:.3f} -> 0.500")
slider.currentValue = before
wait_for("the zoom slider back", lambda: abs(find("Zoom").queryValue().currentValue - before) < 1e-3)


# The lane headers: buttons named by their labels, with their eye and speaker buttons named by
# their tooltips; pressing a header selects its lane's clips.
for name in ("V1", "A2", "V3"):
    header = find(name)
    if header.getRoleName() != "push button":
        fail(f"the header {name!r} is a {header.getRoleName()}, not a push button")
note("headers V1, A2, V3 are push buttons")
for name in ("Hide layer", "Mute layer"):
    note(f"found {name!r} role={find(name).getRoleName()}")
header = find("V1").queryAction()
header.doAction(0)
wait_for("lane 1's clips selected by its header",
         lambda: {c.name for c in children(find("Lanes")) if c.getState().contains(pyatspi.STATE_SELECTED)}
         == {"Interview take 3.mp4", "broll.mov"})
note("pressing 'V1' selected the clips of lane 1")
