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
from atspi_support import act, application, describe, fail, note, open_notes, screenshot, showing, wait_for, walk  # noqa: E402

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


def frame(title):
    """The showcase's window TITLE."""
    def probe():
        app = application()
        return next((w for w in (app.getChildAtIndex(i) for i in range(app.childCount)) if w.name == title), None)
    return wait_for(f"the window {title!r}", probe)


def named(name, root=None):
    return [n for n in walk(root or application()) if n.name == name and showing(n) and n.getRoleName() != "label"]


def find(name, root=None):
    return wait_for(f"{name!r}", lambda: (named(name, root) or [None])[0])


def gone(name):
    wait_for(f"{name!r} to close", lambda: not named(name))


def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def expect_all(names, root=None, what=""):
    for name in names:
        node = find(name, root)
        note(f"{what}found {describe(node)}")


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
press(find("Apply Style", inline))
expect_all(STYLES, find("Style List", inline), "style list: ")
if not checked(find("Cartoon")):
    fail(f"the current look is not reported checked: {describe(find('Cartoon'))}")
for other in STYLES:
    if other != "Cartoon" and checked(find(other)):
        fail(f"{other!r} is reported checked")
shot("style-list")
press(find("Vivid"))
gone("Pencil Sketch")

# 3. The shape picker: five rows by their labels; a choice closes it.
press(find("Add Shape Overlay", inline))
expect_all(SHAPES, find("Shape Picker", inline), "shape picker: ")
shot("shape-picker")
press(find("Ellipse"))
gone("Rounded")

# 4. The transition popover: six duration buttons by section and length.
press(find("Add Transition", inline))
expect_all(DURATIONS, find("Transitions", inline), "transition popover: ")
shot("transition")
press(find("Cross-Dissolve 0.5s"))
gone("Dip to Black 2.0s")

# 5. Draw mode: the name follows the mode and the toggle reports its check.
press(find("Draw Mode (Freehand)", inline))
exit_draw = find("Exit Draw Mode", inline)
wait_for("'Exit Draw Mode' checked", lambda: checked(find("Exit Draw Mode", inline)))
note(f"draw mode on: {describe(exit_draw)}")
press(exit_draw)
find("Draw Mode (Freehand)", inline)
press(find("Start AI Object Tracking", inline))
wait_for("tracking reported checked", lambda: checked(find("Start AI Object Tracking", inline)))

# 6. The folded groups (tier 3): each popover holds its row, and the row's own popovers open
#    inside it.
press(find("More Create Tools", folded))
popover_create = find("Create Tools", folded)
expect_all(CREATE, popover_create, "folded create: ")
shot("create-folded")
press(find("Add Shape Overlay", popover_create))
expect_all(SHAPES, find("Shape Picker", folded), "nested shape picker: ")
shot("create-folded-shape-picker")
press(find("Rectangle"))
gone("Rounded")
escape()
wait_for("the folded create group to close", lambda: not named("Insert Gap at Playhead", popover_create))

press(find("More Effects", folded))
popover_effects = find("Effects Tools", folded)
expect_all(EFFECTS, popover_effects, "folded effects: ")
shot("effects-folded")
press(find("Add Transition", popover_effects))
expect_all(DURATIONS, find("Transitions", folded), "nested transition popover: ")
shot("effects-folded-transition")
escape()
gone("Dip to Black 1.0s")
press(find("Apply Style", popover_effects))
expect_all(STYLES, find("Style List", folded), "nested style list: ")
shot("effects-folded-style-list")
escape()
gone("Pencil Sketch")
escape()

# 7. The compact group (tier 4): its popover holds both rows.
press(find("More Tools", compact))
all_tools = find("All Tools", compact)
expect_all(CREATE + EFFECTS, all_tools, "compact popover: ")
shot("compact")
press(find("Apply Style", all_tools))
expect_all(STYLES, find("Style List", compact), "compact nested style list: ")
shot("compact-style-list")
escape()
escape()
note("every control found by name")
