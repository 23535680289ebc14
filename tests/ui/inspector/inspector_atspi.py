#!/usr/bin/env python3
"""Reads the inspector columns through their accessibility tree, as a screen reader sees them.

Finds the four columns named "Inspector", the cards as groups named by their titles as shown
("LAYERS (3 CLIPS)"), the controls by their labels or tooltips ("Start (s)", "Fine-tune Speed",
"Layer Down", "Layer Up"), the current choice of an option row reported checked, a field's text;
sets the "Fine-tune Speed" slider through its value and reads it back; and photographs the window.
Fails with a message on the first thing it cannot find.

Usage: inspector_atspi.py OUTDIR SUFFIX SCALE
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from atspi_support import application, describe, fail, note, open_notes, read_tree, screenshot, wait_for  # noqa: E402

outdir, suffix, scale = sys.argv[1:4]
open_notes(f"{outdir}/accessibility-{suffix}.txt")


nodes = []  # the tree as read once it is whole


def find_all(name, role=None):
    """The nodes named NAME (of ROLE when given), from the reading in NODES or a new one."""
    return [node for node in nodes or read_tree(names=name) if node.name == name and role in (None, node.role_name())]


def find(name, role=None):
    """The first node named NAME (of ROLE when given: a label and its field share the name)."""
    return wait_for(f"'{name}'" + (f" ({role})" if role else ""),
                    lambda: next((node.accessible() for node in find_all(name, role)), None))


wait_for("the showcase on the accessibility bus", application)
wait_for("four inspector columns", lambda: len(find_all("Inspector")) >= 4)
nodes = read_tree()
note(f"{len(find_all('Inspector'))} nodes named 'Inspector'")

for title in ("FILE INFO", "TIMING", "AUTO-CAPTIONS", "LAYERS", "AI MASKING", "BEAUTY FILTER", "VISUAL EFFECTS",
              "ANIMATION", "TEXT CONTENT", "AI VOICE GENERATOR", "IMAGE FIT", "PAGE FLIP", "SMART LAYOUT",
              "BATCH OFFSET (3 CLIPS)", "LAYERS (3 CLIPS)", "AI MASKING (2 CLIPS)"):
    card = find(title)
    if card.getRoleName() not in ("grouping", "panel"):
        fail(f"the card {title!r} is a {card.getRoleName()}, not a group")
    note(f"card {describe(card)}")

for name, role in (("Start (s)", "text"), ("Duration", "text"), ("Shift (s)", "text"), ("Fine-tune Speed", "slider"),
                   ("Intensity", "slider"), ("Snap", "push button"), ("Layer Down", "push button"),
                   ("Layer Up", "push button"), ("To Back", "push button"), ("To Front", "push button"),
                   ("Send Back", "push button"), ("Bring Forward", "push button"), ("Apply", "push button"),
                   ("Ripple downstream", "check box"), ("Enable Auto-Masking", "check box"), ("Mask Faces", None),
                   ("Mask Text & Plates", None), ("Swap Positions", "push button")):
    note(f"found {describe(find(name, role))}")

start = find("Start (s)", "text")
text = start.queryText().getText(0, -1)
if text != "0.500000":
    fail(f"the first column's start field holds {text!r}")
note(f"'Start (s)' holds {text!r}")

for choice in ("Bounce", "BG"):
    node = find(choice)
    if not node.getState().contains(pyatspi.STATE_CHECKED):
        fail(f"the current choice {choice!r} is not reported checked: {describe(node)}")
    note(f"current choice {choice!r} reported checked")
if find("None").getState().contains(pyatspi.STATE_CHECKED):
    fail("an animation that is not the current one is reported checked")

ids = subprocess.run(["xdotool", "search", "--name", "Tovalen Inspector"], capture_output=True, text=True).stdout.split()
path = f"{outdir}/inspector-{suffix}.png"
screenshot(path, ids[-1] if ids else "root")
note(f"screenshot {path}")

speed = find("Fine-tune Speed", "slider").queryValue()
before = speed.currentValue
if abs(before - 1.25) > 1e-3:
    fail(f"'Fine-tune Speed' reads {before}, not 1.25")
speed.currentValue = 2.0
wait_for("the speed slider at 2.0", lambda: abs(find("Fine-tune Speed", "slider").queryValue().currentValue - 2.0) < 1e-3)
nodes = []  # states change from here on: each look reads the tree again
note("nodes named '2×': " + "; ".join(describe(n) for n in find_all("2×")))
wait_for("the 2x preset reported checked",
         lambda: any(n.has(pyatspi.STATE_CHECKED) for n in find_all("2×") if n.role_name() != "label"))
note(f"'Fine-tune Speed' {before:.2f} -> 2.00; the 2x preset is the current choice")
