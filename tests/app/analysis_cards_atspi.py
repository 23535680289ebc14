#!/usr/bin/env python3
"""Runs the inspector's analysis cards in the real program, as a screen reader and a mouse do.

The program starts on a recovery file holding a moving square, a clip of speech and a title. The
client recovers it, opens the inspector, and for each card selects its clip on the timeline,
presses the card's button (which must turn busy and unavailable while its run lasts) and waits
for the run to end; what each run added is read back from the auto-saved recovery file.

Usage: analysis_cards_atspi.py OUTDIR RECOVERY LOG
"""
import json
import os
import subprocess
import sys
import time
from urllib.parse import unquote, urlparse

import pyatspi
from atspi_support import (application, describe, fail, find, find_all, log_has, note, open_notes, press, read_tree,
                           screenshot, wait_for)

outdir, recovery, log = sys.argv[1:4]
open_notes(f"{outdir}/analysis-accessibility.txt")
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)


def state_of(node):
    s = node.getState()
    return s.contains(pyatspi.STATE_ENABLED), s.contains(pyatspi.STATE_BUSY)


def shot(name):
    path = f"{outdir}/analysis-{name}.png"
    screenshot(path)
    note(f"screenshot {path}")


def tracks():
    try:
        with open(recovery, encoding="utf-8") as f:
            return json.load(f)["tracks"]
    except (FileNotFoundError, ValueError, KeyError):
        return None


def click(node):
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    x, y = box.x + max(4, min(box.width // 2, 40)), box.y + min(box.height // 2, 8)
    subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)


def select_clip(name, card_button):
    """Clicks the timeline clips named NAME in turn until the inspector shows CARD_BUTTON, looking
    longer after each click every round: a busy machine may take a while to show the cards."""
    find(name, (pyatspi.ROLE_LIST_ITEM,))
    for patience in (5, 15, 45):
        for clip in find_all(name, (pyatspi.ROLE_LIST_ITEM,)):
            click(clip)
            end = time.time() + patience
            while time.time() < end:
                shown = find_all(card_button, BUTTONS)
                if shown:
                    return shown[0]
                time.sleep(0.2)
    fail(f"no clip named '{name}' shows '{card_button}'")


def run_card(button_name, done_line, timeout):
    """Presses BUTTON_NAME; it must turn busy and unavailable, then come back once DONE_LINE is logged."""
    button = find(button_name, BUTTONS)
    if state_of(button) != (True, False):
        fail(f"'{button_name}' is not ready: {describe(button)}")
    press(button)
    wait_for(f"'{button_name}' busy", lambda: state_of(button) == (False, True))
    note(f"'{button_name}' busy and unavailable while it runs")
    wait_for(done_line, lambda: log_has(log, done_line), timeout)


wait_for("the program on the accessibility bus", application)
press(find("Recover Project", BUTTONS))
close_button = find("Close Project", BUTTONS)
wait_for("the recovered clips", lambda: close_button.getState().contains(pyatspi.STATE_ENABLED))
press(find("Toggle Inspector", BUTTONS))
find("Inspector")
start = tracks()
if not start:
    fail("the recovery file cannot be read")
lanes = [t["layerIndex"] for t in start]

# 1. Captions of the speech, in US English, on one new lane above all.
select_clip("speech.mp4", "Generate Captions")  # the video clip, not its sound (no caption card)
def labels_of(node):
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


# A picker is read by its label (its name is its current choice, as on this desktop).
pickers = [p for p in (n.accessible() for n in read_tree() if n.role == pyatspi.ROLE_COMBO_BOX and n.showing())
           if p is not None and "Language" in labels_of(p)]
if not pickers:
    fail("no picker labelled 'Language'")
note(f"caption language picker labelled {labels_of(pickers[0])}: {describe(pickers[0])}")
# The languages without a speech model are listed unavailable, with the reason on their row.
click(pickers[0])


def open_rows(name):
    return find_all(name, (pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_TABLE_CELL, pyatspi.ROLE_MENU_ITEM)) or None


for language, available in (("English (US)", True), ("English (UK)", True), ("Mandarin", False), ("Spanish", False)):
    row = wait_for(f"'{language}' in the open list", lambda: open_rows(language))[0]
    if row.getState().contains(pyatspi.STATE_ENABLED) != available:
        fail(f"{describe(row)} should be {'available' if available else 'unavailable'}")
    if not available and row.description != "No speech model packaged":
        fail(f"{describe(row)} does not say why it is unavailable: '{row.description}'")
    note(f"caption language {describe(row)}, described '{row.description}'")
shot("caption-languages")
subprocess.run(["xdotool", "key", "Escape"], check=True)
wait_for("the language list to close", lambda: not open_rows("Mandarin"))
run_card("Generate Captions", "auto-captions.", 600)
shot("captions")


def captions():
    now = tracks() or []
    return [t for t in now if t.get("fontName") == "Helvetica-Bold" and t.get("fontSize") == 48 and t.get("textPayload")]


found = wait_for("captions in the auto-save", captions)
if len({t["layerIndex"] for t in found}) != 1 or found[0]["layerIndex"] <= max(lanes):
    fail(f"captions are not on one new lane: {[(t['layerIndex'], t['textPayload']) for t in found]}")
note("captions: " + " | ".join(t["textPayload"] for t in found))
button = find("Generate Captions", BUTTONS)
if state_of(button) != (True, False):
    fail("Generate Captions did not come back")

# 2. The title spoken: an audio clip at the title's start whose file ffprobe reads.
select_clip("Hello there", "Generate Voice")
run_card("Generate Voice", "TTSService: Using", 300)
title = next(t for t in start if t.get("textPayload") == "Hello there")


def voice():
    for t in tracks() or []:
        url = t.get("sourceURL") or ""
        if url.endswith(".caf") and abs(t["startTimeInTimeline"] - title["startTimeInTimeline"]) < 1e-3:
            return t
    return None


clip = wait_for("the voice clip in the auto-save", voice, 60)
path = unquote(urlparse(clip["sourceURL"]).path)
probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration", "-of", "json", path],
                       capture_output=True, text=True)
streams = json.loads(probe.stdout or "{}").get("streams", [])
if probe.returncode != 0 or not streams or streams[0].get("codec_type") != "audio":
    fail(f"ffprobe cannot read the voice file {path}: {probe.stderr}")
note(f"voice file {os.path.basename(path)}: {streams[0]}")
# The new clip is selected; the title's card has its button back.
select_clip("Hello there", "Generate Voice")
wait_for("Generate Voice back", lambda: state_of(find("Generate Voice", BUTTONS)) == (True, False), 60)
shot("voice")

# 3. Tracking the square from the playhead (0 s), over the whole 3 s the card offers.
# The effects group may be folded behind its "More Effects" popover at this width.
if not find_all("Start AI Object Tracking"):
    press(find("More Effects"))
toggle = find("Start AI Object Tracking")
note("tracking toggle " + describe(toggle))
click(toggle)
find("Motion Track (Beta)", BUTTONS)
subprocess.run(["xdotool", "key", "Escape"], check=False)  # the effects popover, if one is open
find("Max available: 3.00s")
shot("tracking-card")
run_card("Motion Track (Beta)", "tracking blocks on Layer", 900)


def object_path():
    for t in tracks() or []:
        if t.get("textPayload") == "Object" and t.get("positionKeyframes"):
            return t["positionKeyframes"]
    return None


keys = wait_for("the tracked path in the auto-save", object_path, 60)
points = [k["val"] for k in keys]
note(f"{len(points)} keyframes from {points[0]} to {points[-1]}")
# The square's centre goes from x 0.5 to about 0.875 and stays at y 0.5.
if not (abs(points[0][0] - 0.5) < 0.06 and points[-1][0] > 0.78 and all(abs(p[1] - 0.5) < 0.08 for p in points)):
    fail(f"the keyframes do not follow the square: {points}")
if any(b[0] + 0.02 < a[0] for a, b in zip(points, points[1:])):
    fail(f"the keyframes go back: {points}")
wait_for("tracking mode to end", lambda: not find_all("Motion Track (Beta)", BUTTONS))
shot("tracked")
note("done")
