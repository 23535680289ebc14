#!/usr/bin/env python3
"""Drives the editor window through its accessibility tree, as a screen reader sees it.

The program starts with a recovery file from an earlier run: the prompt must come, keep the file
untouched while it waits (even when a session opened meanwhile edits the timeline), and do what
the chosen answer says. Then the error banner, the import panel (two quick Ctrl+I open one), the
inspector, the project-switch question and Close Project with its confirmation. Screenshots of
each state go to OUTDIR.

Every wait polls for the state it is after (the program's log LOG says when the held auto-save
came due), so a busy machine slows the check down but never makes it pass unseen.

Usage: editor_window_atspi.py PROGRAM OUTDIR SUFFIX SCALE ANSWER SESSION_URL BROKEN_URL RECOVERY PROJECT LOG
"""
import subprocess
import sys

import pyatspi
from atspi_support import (application, describe, fail, find, find_all, gone, keys_at_once, log_has, note, open_notes,
                           press, read_tree, screenshot, wait_for)

program, outdir, suffix, scale, answer, session_url, broken_url, recovery, project, log = sys.argv[1:11]
open_notes(f"{outdir}/editor-accessibility-{suffix}.txt")


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def shot(name):
    path = f"{outdir}/editor-{name}-{suffix}.png"
    screenshot(path)  # once slides and fades are over
    note(f"screenshot {path}")


def buttons_of(dialog):
    return [n.name for n in read_tree(dialog) if n.role == pyatspi.ROLE_PUSH_BUTTON and n.showing()]


def second_start(url):
    subprocess.run([program, url], check=True, timeout=120)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


DIALOG = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)

wait_for("the program on the accessibility bus", application)
original = read(recovery)
if original is None:
    fail("the recovery file is missing before the start")

# 1. The recovery prompt, with its buttons in order.
prompt = find("Unsaved Project Found", DIALOG)
note("prompt " + describe(prompt))
if buttons_of(prompt) != ["Recover Project", "Discard"]:
    fail(f"the prompt's buttons are {buttons_of(prompt)}")
for name in ("Preview Canvas", "Timeline"):
    note("slot " + describe(find(name)))
shot("alert-recovery")

close_button = find("Close Project", BUTTONS)
if enabled(close_button):
    fail("Close Project is available on an empty timeline")

if answer == "discard":
    # An edit while the question waits: the session fills the timeline, the auto-save holds.
    second_start(session_url)
    wait_for("the session's clip", lambda: enabled(close_button))
    wait_for("the auto-save to come due and hold",
             lambda: log_has(log, "Auto-Save held while the recovery prompt waits"))
    if read(recovery) != original:
        fail("the recovery file changed while the prompt was waiting")
    note("auto-save held while the prompt waited")
    press(find("Discard", BUTTONS, root=prompt))
    gone("Unsaved Project Found", DIALOG)
    # The earlier run's work is gone; the session's edit reaches the recovery file now.
    wait_for("the auto-save to resume", lambda: read(recovery) not in (None, original))
    note("recovery file discarded, then written with the new work")
else:
    press(find("Recover Project", BUTTONS, root=prompt))
    gone("Unsaved Project Found", DIALOG)
    wait_for("the recovered clip", lambda: enabled(close_button))
    note("project recovered")
note("handle " + describe(find("Timeline Resize Handle")))
shot("clip")

# 2. The inspector, shown by its toggle.
press(find("Toggle Inspector", BUTTONS))
note("inspector " + describe(find("Inspector")))
shot("clip-inspector")

# 3. The composition-error banner: a session that cannot be read.
second_start(broken_url)
dismiss = find("Dismiss Error", BUTTONS)
note("banner " + describe(dismiss))
shot("banner")
press(dismiss)
gone("Dismiss Error", BUTTONS)

# 4. Two quick Ctrl+I open one import panel. The panel comes 300 ms after the first press; the two
# presses reach the X server in one write, so they count as a pair however busy the machine is.
window = subprocess.run(["xdotool", "search", "--name", "Tovalen Video"], capture_output=True, text=True).stdout.split()
if not window:
    fail("no window named Tovalen Video")
open_button = find("Open Project or Import Media", BUTTONS)
subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
keys_at_once("ctrl+i", "ctrl+i")
find("Import Media", DIALOG)
panels = find_all("Import Media", DIALOG)
if len(panels) != 1:
    fail(f"{len(panels)} import panels are open")
shot("import-panel")
press(find("Cancel", BUTTONS, root=panels[0]))
gone("Import Media", DIALOG)

# 5. A project chosen in the open panel while the timeline has clips asks first. This panel comes
# 300 ms after its press, on the same clock as the import panel: a second import panel asked for
# by the second Ctrl+I would have come before it.
wait_for("the open button back", lambda: enabled(open_button))
press(open_button)
panel = find("Open a project file, or select media files to import", DIALOG)
if find_all("Import Media", DIALOG):
    fail("a second import panel came for the second Ctrl+I")
note("one import panel for two Ctrl+I")
field = wait_for("the panel's name field", lambda: next(
    (n.accessible() for n in read_tree(panel) if n.role == pyatspi.ROLE_TEXT and n.showing()
     and n.has(pyatspi.STATE_EDITABLE)), None))
field.queryEditableText().setTextContents(project)
press(find("Open", BUTTONS, root=panel))
switch = find("Save changes before closing?", DIALOG)
if buttons_of(switch) != ["Save & Continue", "Discard", "Cancel"]:
    fail(f"the save prompt's buttons are {buttons_of(switch)}")
shot("alert-project-switch")
press(find("Cancel", BUTTONS, root=switch))
gone("Save changes before closing?", DIALOG)

# 6. Close Project asks, then empties the timeline.
press(close_button)
confirm = find("Close Project", DIALOG)
note("confirmation " + describe(confirm))
shot("alert-close")
press(find("Close Project", BUTTONS, root=confirm))
gone("Close Project", DIALOG)
wait_for("the timeline to empty", lambda: not enabled(close_button))
shot("empty")
note("PASS")
