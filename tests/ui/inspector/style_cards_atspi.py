#!/usr/bin/env python3
"""Reads the style cards through their accessibility tree, as a screen reader sees them.

Finds the cards as groups named by their titles as shown ("SHAPE STYLE"), the controls by their
labels or tooltips ("Fill Color", "Size", "Typewriter Effect", "Volume", "Style", "Replace",
"Pen"), the current tool, animation and fit reported checked, the fields' text and the volume
slider's value; sets the volume through its value and reads it back; and photographs the window
and each card. Fails with a message on the first thing it cannot find.

Usage: style_cards_atspi.py OUTDIR SUFFIX SCALE
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "app"))
from atspi_support import application, describe, fail, note, open_notes, read_tree, screenshot, wait_for  # noqa: E402

outdir, suffix, scale = sys.argv[1:4]
open_notes(f"{outdir}/style-cards-accessibility-{suffix}.txt")

nodes = []  # the tree as read once it is whole


def find_all(name, role=None):
    """The nodes named NAME (of ROLE when given), from the reading in NODES or a new one."""
    return [node for node in nodes or read_tree(names=name) if node.name == name and role in (None, node.role_name())]


def find(name, role=None):
    return wait_for(f"'{name}'" + (f" ({role})" if role else ""),
                    lambda: next((node.accessible() for node in find_all(name, role)), None))


wait_for("the showcase on the accessibility bus", application)
wait_for("five inspector columns", lambda: len(find_all("Inspector")) >= 5)
nodes = read_tree()

cards = {}
for title in ("SHAPE STYLE", "TEXT CONTENT", "EMOJI STYLE", "DRAWING STYLE", "AUDIO MIX", "VISUAL EFFECTS",
              "IMAGE FIT"):
    card = find(title)
    if card.getRoleName() not in ("grouping", "panel"):
        fail(f"the card {title!r} is a {card.getRoleName()}, not a group")
    cards[title] = card
    note(f"card {describe(card)}")

for name, role in (("Fill Color", "push button"), ("Stroke Color", "push button"), ("Stroke Width", "slider"),
                   ("Corner", "slider"), ("Text", "text"), ("Size", "text"), ("Typewriter Effect", "check box"),
                   ("Text Color", "push button"), ("Background", "push button"), ("Duplicate Text", None),
                   ("Emoji", "text"), ("Emoji Picker", "push button"), ("Pen", None),
                   ("Marker", None), ("Eraser", None), ("Brush Size", "slider"),
                   ("Undo Stroke", "push button"), ("Clear All", "push button"), ("Volume", "slider"),
                   ("Fade In (s)", "slider"), ("Fade Out (s)", "slider"), ("Replace", "push button"),
                   ("Remove LUT", "push button"), ("Style", None), ("Temperature", "slider"),
                   ("Fit", None), ("Actual Size", None)):
    note(f"found {describe(find(name, role))}")

combos = [n for n in nodes if n.role == pyatspi.ROLE_COMBO_BOX]
note("combo boxes: " + "; ".join(describe(n) for n in combos))
targets = [t for label in find_all("Style", "label") for r in label.accessible().getRelationSet()
           if r.getRelationType() == pyatspi.RELATION_LABEL_FOR for t in (r.getTarget(i) for i in range(r.getNTargets()))]
if not any(t.getRoleName() == "combo box" and t.name == "Vivid" for t in targets):
    fail("no label 'Style' names the look picker")
note("'Style' labels " + "; ".join(describe(t) for t in targets))

for choice in ("Pen", "Bounce", "Fill"):
    checked = [n for n in find_all(choice) if n.has(pyatspi.STATE_CHECKED)]
    if not checked:
        fail(f"the current choice {choice!r} is not reported checked")
    note(f"current choice {choice!r} reported checked")
if any(n.has(pyatspi.STATE_CHECKED) for n in find_all("Eraser")):
    fail("a tool that is not the current one is reported checked")

for name, expected in (("Size", "64"), ("Emoji", "🎉"), ("Text", "Summer sale")):
    text = find(name, "text").queryText().getText(0, -1)
    if text != expected:
        fail(f"the field {name!r} holds {text!r}, not {expected!r}")
    note(f"{name!r} holds {text!r}")

ids = subprocess.run(["xdotool", "search", "--name", "Tovalen Style Cards"], capture_output=True, text=True).stdout.split()
whole = f"{outdir}/style-cards-{suffix}.png"
screenshot(whole, "root")
note(f"screenshot {whole}")
for title, card in cards.items():
    # The extents are in the program's own pixels; the screen has SCALE device pixels to one.
    x, y, w, h = (int(v * float(scale)) for v in card.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    path = f"{outdir}/card-{title.lower().replace(' ', '-')}-{suffix}.png"
    subprocess.run(["convert", whole, "-crop", f"{w}x{h}+{x}+{y}", "+repage", path], check=True)
    note(f"card picture {path} ({w}x{h} at {x},{y})")

volumes = [n.accessible().queryValue() for n in find_all("Volume", "slider")]
note("volumes read " + ", ".join(f"{v.currentValue:.2f}" for v in volumes))
volume = next((v for v in volumes if abs(v.currentValue - 0.8) < 1e-3), None)
if volume is None:
    fail("no 'Volume' slider reads the video clip's 0.8")
volume.currentValue = 0.5
wait_for("the volume at 0.5", lambda: any(abs(n.accessible().queryValue().currentValue - 0.5) < 1e-3
                                          for n in read_tree(names="Volume") if n.name == "Volume"
                                          and n.role == pyatspi.ROLE_SLIDER))
note("'Volume' 0.80 -> 0.50")
