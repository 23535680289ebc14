#!/usr/bin/env python3
"""Reads the top bar's create and effects groups through the accessibility tree, as a screen
reader sees them, in the three bars of the showcase: every control by its name in the inline
tier; the shape picker, the transition popover and the style list opened from their buttons (the
rows by their labels, the duration buttons as "Cross-Dissolve 0.5s", the selected clip's look
reported checked); draw mode's name following it and its check; the folded groups' popovers with
their controls and the popovers opened inside them; and the compact group's popover. Photographs
every popover. Fails with a message on the first thing it cannot find.

Usage: tool_groups_atspi.py OUTDIR SUFFIX SCALE
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from atspi_support import (act, application, describe, fail, find, find_each, find_nodes, gone, note,  # noqa: E402
                           open_notes, screenshot, wait_for)

outdir, suffix, scale = sys.argv[1:4]
open_notes(f"{outdir}/tool-groups-accessibility-{suffix}.txt")

CREATE = ["Add Text at Playhead", "Insert Gap at Playhead", "Take Snapshot of Current Frame", "Add Shape Overlay",
          "Draw Mode (Freehand)"]
EFFECTS = ["Add Transition", "Apply Style", "Toggle AI Auto-Masking", "Start AI Object Tracking",
           "Mute/Unmute Selected", "Swap Project Aspect Ratio", "Create 9:16 Short Version"]
SHAPES = ["Rectangle", "Rounded", "Ellipse", "Line", "Arrow"]
DURATIONS = [f"{kind} {d}" for kind in ("Cross-Dissolve", "Dip to Black") for d in ("0.5s", "1.0s", "2.0s")]
STYLES = ["Normal", "B&W Noir", "Chrome", "Instant", "Fade", "Vivid", "Cinematic", "Vintage", "Cartoon",
          "Pencil Sketch", "Manga", "Custom"]
# A control and the label beside it may share a name: the checks want the control.
LABEL = (pyatspi.ROLE_LABEL,)


def frame(title):
    """The showcase's window TITLE."""
    def probe():
        app = application()
        return next((w for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w.name == title), None)
    return wait_for(f"the window {title!r}", probe)


def control(name, root=None):
    return find(name, root=root, except_roles=LABEL)


def closed(name, root=None):
    gone(name, root=root, except_roles=LABEL)


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def expect_all(names, root=None, what=""):
    """{name: control} for NAMES under ROOT, noted."""
    found = find_each(names, root=root, except_roles=LABEL)
    for node in found.values():
        note(f"{what}found {describe(node)}")
    return found


def shot(name):
    path = f"{outdir}/tool-groups-{name}-{suffix}.png"
    screenshot(path)
    note(f"screenshot {path}")


def press(node):
    """The node's own action: "Toggle" for a toggle (a check box), "Press" for a button."""
    act(node, ("Toggle", "Press"))


def escape():
    subprocess.run(["xdotool", "key", "Escape"], check=False)


wait_for("the showcase on the accessibility bus", application)
inline = frame("Tovalen Tool Groups 1")
folded = frame("Tovalen Tool Groups 3")
compact = frame("Tovalen Tool Groups 4")

# 1. Tier 1: every control by its name.
expect_all(CREATE + EFFECTS, inline, "tier 1: ")
shot("bars")

# 2. The style list: twelve looks by name, the selected clip's ("Cartoon") checked, no other.
press(control("Apply Style", inline))
looks = expect_all(STYLES, control("Style List", inline), "style list: ")
if not checked(looks["Cartoon"]):
    fail(f"the current look is not reported checked: {describe(looks['Cartoon'])}")
for other in STYLES:
    if other != "Cartoon" and checked(looks[other]):
        fail(f"{other!r} is reported checked")
shot("style-list")
press(looks["Vivid"])
closed("Pencil Sketch")

# 3. The shape picker: five rows by their labels; a choice closes it.
press(control("Add Shape Overlay", inline))
expect_all(SHAPES, control("Shape Picker", inline), "shape picker: ")
shot("shape-picker")
press(control("Ellipse"))
closed("Rounded")

# 4. The transition popover: six duration buttons by section and length.
press(control("Add Transition", inline))
expect_all(DURATIONS, control("Transitions", inline), "transition popover: ")
shot("transition")
press(control("Cross-Dissolve 0.5s"))
closed("Dip to Black 2.0s")

# 5. Draw mode: the name follows the mode and the toggle reports its check.
press(control("Draw Mode (Freehand)", inline))
exit_draw = control("Exit Draw Mode", inline)
wait_for("'Exit Draw Mode' checked", lambda: checked(control("Exit Draw Mode", inline)))
note(f"draw mode on: {describe(exit_draw)}")
press(exit_draw)
control("Draw Mode (Freehand)", inline)
press(control("Start AI Object Tracking", inline))
wait_for("tracking reported checked", lambda: checked(control("Start AI Object Tracking", inline)))

# 6. The folded groups (tier 3): each popover holds its row, and the row's own popovers open
#    inside it.
press(control("More Create Tools", folded))
popover_create = control("Create Tools", folded)
expect_all(CREATE, popover_create, "folded create: ")
shot("create-folded")
press(control("Add Shape Overlay", popover_create))
expect_all(SHAPES, control("Shape Picker", folded), "nested shape picker: ")
shot("create-folded-shape-picker")
press(control("Rectangle"))
closed("Rounded")
escape()
wait_for("the folded create group to close",
         lambda: not find_nodes("Insert Gap at Playhead", root=popover_create, except_roles=LABEL))

press(control("More Effects", folded))
popover_effects = control("Effects Tools", folded)
expect_all(EFFECTS, popover_effects, "folded effects: ")
shot("effects-folded")
press(control("Add Transition", popover_effects))
expect_all(DURATIONS, control("Transitions", folded), "nested transition popover: ")
shot("effects-folded-transition")
escape()
closed("Dip to Black 1.0s")
press(control("Apply Style", popover_effects))
expect_all(STYLES, control("Style List", folded), "nested style list: ")
shot("effects-folded-style-list")
escape()
closed("Pencil Sketch")
escape()

# 7. The compact group (tier 4): its popover holds both rows.
press(control("More Tools", compact))
all_tools = control("All Tools", compact)
expect_all(CREATE + EFFECTS, all_tools, "compact popover: ")
shot("compact")
press(control("Apply Style", all_tools))
expect_all(STYLES, control("Style List", compact), "compact nested style list: ")
shot("compact-style-list")
escape()
escape()
note("every control found by name")
