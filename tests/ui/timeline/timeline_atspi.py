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
from atspi_support import (application, fail, find as find_node, gone, note, open_notes, screen_changed,  # noqa: E402
                           screen_look, screenshot, wait_for)

outdir, suffix, scale = sys.argv[1:4]
scale = float(scale)
open_notes(f"{outdir}/accessibility-{suffix}.txt")


def find(name, root=None):
    return find_node(name, root=root, visible=False)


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


# The clip menus, once (at pixel ratio 1). Qt keeps popup menus out of the application's
# accessible tree, so the menus are driven by the keyboard, as a user without a pointer would:
# a secondary click opens a clip's menu (photographed), Down moves over its enabled entries and
# Return chooses one. "Save All Images on Lane…" of the first picture exports the picture lane
# into the showcase's export folder, checked by hashes and the manifest; "Shift Time…" opens the
# card over the panel, read by its field's placeholder and its buttons' titles and photographed.
if suffix == "1x":
    import hashlib
    import json

    def right_click(name):
        clips = [c for c in children(find("Lanes")) if c.name == name]
        if name == "slide-a.png":
            # Pictures are named "Track" on the timeline; the first picture is the leftmost.
            clips = sorted((c for c in children(find("Lanes")) if c.name == "Track"), key=lambda c: extents(c).x)
        if not clips:
            fail(f"no clip named {name!r} to click")
        box = extents(clips[0])
        x, y = box.x + box.width // 2, box.y + box.height // 2
        before = screen_look()
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "3"], check=True)
        screen_changed(f"the menu of {name!r} to open", before)

    def choose(downs):
        subprocess.run(["xdotool", "key", "--delay", "120"] + ["Down"] * downs + ["Return"], check=True)

    right_click("Interview take 3.mp4")
    path = f"{outdir}/clip-menu-{suffix}.png"
    screenshot(path, "root")
    note(f"screenshot {path}")
    before = screen_look()
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    screen_changed("the clip menu to close", before)

    # The picture's menu: Add Cross-Dissolve, Page Flip Transition, Ken Burns, Image Fit, Copy
    # Image, Replace Image, Save Image…, Save All Images on Lane… (the eighth).
    export = os.environ["TOVALEN_SHOWCASE_EXPORT"]
    sources = os.environ["TOVALEN_SHOWCASE_IMAGES"]
    right_click("slide-a.png")
    choose(8)
    manifest_path = os.path.join(export, "images_manifest.json")
    wait_for("the lane's manifest", lambda: os.path.exists(manifest_path))
    with open(manifest_path, encoding="utf-8") as f:
        manifest = json.load(f)
    names = [entry["filename"] for entry in manifest]
    if names != ["image_01_0s.png", "image_02_4s.jpeg", "image_03_8s.png"]:
        fail(f"the manifest names {names}")
    for entry in manifest:
        if list(entry) != ["duration", "endTime", "filename", "startTime"]:
            fail(f"manifest keys {list(entry)}")

    def digest(path):
        with open(path, "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    for exported, source in zip(names, ("slide-a.png", "slide-b.jpeg", "slide-c")):
        if digest(os.path.join(export, exported)) != digest(os.path.join(sources, source)):
            fail(f"{exported} is not a byte copy of {source}")
    note("lane export: " + ", ".join(names) + " are byte copies; the manifest lists them in order")

    # A hidden video clip outside the playhead: Add Cross-Dissolve, Ken Burns, (Split disabled),
    # Join with Next, Snap to Previous Clip, Duplicate, Shift Time… (the sixth enabled entry).
    right_click("broll.mov")
    choose(6)
    field = find("Seconds (negative shifts left)")
    note(f"found the Shift Time card's field role={field.getRoleName()}")
    for name in ("Apply", "Cancel", "Shift Time"):
        note(f"found {name!r} role={find(name).getRoleName()}")
    path = f"{outdir}/shift-card-{suffix}.png"
    screenshot(path, ids[-1] if ids else "root")
    note(f"screenshot {path}")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
    gone("Seconds (negative shifts left)")

    # "Insert Gap at Playhead", the last entry (Up from the top reaches it), asks in a window-modal
    # alert: its title, its field by placeholder and its two buttons by title; Escape cancels.
    right_click("broll.mov")
    subprocess.run(["xdotool", "key", "--delay", "120", "Up", "Return"], check=True)
    for name in ("Insert Blank Space", "Duration in seconds", "Insert", "Cancel"):
        note(f"found {name!r} role={find(name).getRoleName()}")
    path = f"{outdir}/gap-alert-{suffix}.png"
    screenshot(path, "root")
    note(f"screenshot {path}")
    subprocess.run(["xdotool", "key", "Escape"], check=True)
