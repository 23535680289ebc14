#!/usr/bin/env python3
"""Runs one of the program's sheets through all its steps through the accessibility tree, while a
second client (tree_walker_atspi.py) walks the whole tree every 0.3 s, reads what each event names
and asks for children by index under the counts of its walk before, as a screen reader does while
someone works: widgets of each step come and go under it, and scroll bars with the pages they show on.
The program must live through it all.

- story: the Gemini key set in the settings, then the "AI Story to Images" sheet: the Gemini
  engine, a subtitle file of three cues imported through the open panel, Generate Prompts (the
  Gemini stand-in writes a character sheet and one scene per cue), the prompts reviewed, Back and
  Generate Prompts again (new rows and portraits in place of the first), Generate Images, and Insert
  as Slideshow, which closes the sheet.
- image: the Gemini key set, then the "AI Image Generator" sheet: the Gemini engine, a prompt,
  Generate, and Insert to Timeline, which closes the sheet.
- export: a recording session opened by a second start, then the export sheet: Audio Only and back
  to Video, Choose Location & Export through the save panel, the render to its end, and Close.

Each step is left only once the walker has walked the whole tree as the step shows it.

The program's standard error goes to LOG: a program that could not reach the virtual screen (two
screens started at once took the same number) is seen there at once, for the check to try again.

Usage: sheet_run_atspi.py SHEET OUTDIR LOG ARGS...
  story  OUTDIR LOG TRANSCRIPT
  image  OUTDIR LOG
  export OUTDIR LOG PROGRAM SESSION_URL EXPORT_PATH
"""
import os
import signal
import subprocess
import sys

import pyatspi
from atspi_support import (act, application, before_failing, describe, fail, find_all, gone, log_has, name_field, note,
                           open_notes, screenshot, shown_dialog)
import atspi_support

sheet_kind, outdir, program_log = sys.argv[1:4]
arguments = sys.argv[4:]
here = os.path.dirname(os.path.abspath(__file__))
open_notes(f"{outdir}/{sheet_kind}-run-accessibility.txt")
before_failing(lambda: screenshot(f"{outdir}/{sheet_kind}-run-failure.png", timeout=2.0))

MENU_ITEM = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
program_pid = None


def program_alive():
    if program_pid is None:
        return True
    try:
        os.kill(program_pid, 0)
    except ProcessLookupError:
        return False
    return True


def wait_for(what, probe, timeout=120.0):
    """As atspi_support.wait_for, failing at once when the program has died meanwhile."""
    def looking():
        if program_pid is None and log_has(program_log, "could not connect to display"):
            fail("the program could not connect to the virtual screen")
        if not program_alive():
            fail(f"the program died while the check waited for {what if isinstance(what, str) else what()}")
        return probe()
    return atspi_support.wait_for(what, looking, timeout)


def find(name, roles=None, root=None, visible=True, timeout=120.0):
    return wait_for(f"'{name}'", lambda: next(iter(find_all(name, roles, root, visible)), None), timeout)


def press(node):
    act(node, ("Press", "press", "click", "Toggle", "SetFocus"))


def choose(node):
    """Picks an option pill or a radio button (its Toggle), and waits for it to be checked."""
    act(node, ("Toggle", "Press", "press"))
    wait_for(f"'{node.name}' to be chosen", lambda: node.getState().contains(pyatspi.STATE_CHECKED))


def innermost(name):
    """The innermost showing node named NAME that holds others (a sheet inside the host that carries
    its name, not its header)."""
    holders = (pyatspi.ROLE_DIALOG, pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING)
    return wait_for(f"'{name}'", lambda: find_all(name, holders))[-1]


def walks():
    """How many walks the walker has finished."""
    try:
        with open(walker_notes, encoding="utf-8") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0


def read_through(step):
    """Waits until the walker has walked the whole tree as it stands at STEP (a walk started after
    it was reached), so that every step's widgets are known to the accessibility layer, and asked
    about, before the next step replaces them."""
    done = walks()
    wait_for(f"a walk of the tree at {step}", lambda: walks() >= done + 2)


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)


def through_panel(path, button):
    """Types PATH into the open or save panel that shows, and presses its BUTTON."""
    panel = wait_for("the file panel", shown_dialog)
    note("panel " + describe(panel))
    wait_for("the panel's name field", lambda: name_field(panel)).queryEditableText().setTextContents(path)
    press(find(button, BUTTONS, root=panel))
    wait_for("the file panel to close", lambda: shown_dialog() is None)


def set_gemini_key():
    """The Gemini key typed into the settings window's field (Ctrl+,), as an assistive tool sets
    it. The window stays open (a virtual screen has no window manager to close it)."""
    editor = wait_for("the editor window", lambda: subprocess.run(
        ["xdotool", "search", "--name", r"^Tovalen Video\*?$"], capture_output=True, text=True).stdout.split())
    subprocess.run(["xdotool", "windowfocus", "--sync", editor[0]], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+comma"], check=True)
    window = find("Settings", (pyatspi.ROLE_FRAME,))
    field = find("Google Gemini API Key", (pyatspi.ROLE_PASSWORD_TEXT,), root=window, visible=False)
    field.queryEditableText().setTextContents("stand-in-key")
    find("Google Gemini key set", (pyatspi.ROLE_IMAGE,), root=window)


def run_story(transcript):
    set_gemini_key()
    press(find("AI Story to Images...", MENU_ITEM, visible=False))
    sheet = innermost("AI Story to Images")
    read_through("the setup step")
    choose(find("Gemini Imagen", root=sheet))
    press(find("Import Transcript…", BUTTONS, root=sheet))
    through_panel(transcript, "Open")
    find(os.path.basename(transcript) + " — 3 cues", root=sheet)
    read_through("the imported transcript")
    # Twice: back from the review, the prompts made again replace every row and portrait of it.
    for attempt in ("", " again"):
        generate = find("Generate Prompts", BUTTONS, root=sheet)
        wait_for("Generate Prompts to be enabled", lambda: enabled(generate))
        press(generate)
        # The review step: a prompt per scene, and the character portraits.
        images = find("Generate Images", BUTTONS, root=sheet)
        for name in ("Image prompt 0:00 → 0:02", "Image prompt 0:02 → 0:04", "Image prompt 0:04 → 0:06",
                     "Portrait of Mara", "Portrait of Tom"):
            note("review " + describe(find(name, root=sheet)))
        read_through("the review step" + attempt)
        if not attempt:
            press(find("Back", BUTTONS, root=sheet))
            wait_for("the setup step", lambda: not images.getState().contains(pyatspi.STATE_SHOWING))
    press(images)
    insert = find("Insert as Slideshow", BUTTONS, root=sheet)
    note("generated " + describe(insert))
    read_through("the generate step")
    press(insert)
    gone("AI Story to Images")
    read_through("the inserted slideshow")


def run_image():
    set_gemini_key()
    press(find("AI Generated Image...", MENU_ITEM, visible=False))
    sheet = innermost("AI Image Generator")
    read_through("the open sheet")
    choose(find("Gemini Imagen", root=sheet))
    find("Prompt", (pyatspi.ROLE_TEXT,), root=sheet).queryEditableText().setTextContents("A lighthouse at dawn")
    generate = find("Generate", BUTTONS, root=sheet)
    wait_for("Generate to be enabled", lambda: enabled(generate))
    press(generate)
    insert = find("Insert to Timeline", BUTTONS, root=sheet)
    wait_for("Insert to Timeline to be enabled", lambda: enabled(insert))
    read_through("the generated picture")
    press(insert)
    gone("AI Image Generator")
    read_through("the inserted picture")


def run_export(program, session_url, export_path):
    subprocess.run([program, session_url], check=True, timeout=120)
    item = find("Export Video...", MENU_ITEM, visible=False)
    wait_for("Export Video... to be enabled", lambda: enabled(item))
    press(item)
    sheet = innermost("Export Video")
    read_through("the open sheet")
    choose(find("Audio Only (M4A)", root=sheet))
    read_through("the audio choice")
    choose(find("Video (MP4)", root=sheet))
    press(find("Choose Location & Export", BUTTONS, root=sheet))
    through_panel(export_path, "Save")
    note("status " + describe(find("✅ Local Export Complete!", (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC), root=sheet,
                                   timeout=300.0)))
    read_through("the finished export")
    press(find("Close", BUTTONS, root=sheet))
    gone("Export Video", (pyatspi.ROLE_DIALOG,))
    read_through("the closed sheet")


app = wait_for("the program on the accessibility bus", application)
program_pid = app.get_process_id()
find("Tovalen", MENU_ITEM)
walker_notes = f"{outdir}/{sheet_kind}-run-walker.txt"
if os.path.exists(walker_notes):
    os.remove(walker_notes)  # an earlier run's count
walker = subprocess.Popen([sys.executable, os.path.join(here, "tree_walker_atspi.py"), walker_notes])
try:
    if sheet_kind == "story":
        run_story(*arguments)
    elif sheet_kind == "image":
        run_image(*arguments)
    elif sheet_kind == "export":
        run_export(*arguments)
    else:
        fail(f"no sheet '{sheet_kind}'")
finally:
    walker.send_signal(signal.SIGTERM)
    walker.wait(timeout=120)
if not program_alive():
    fail("the program died")
with open(walker_notes, encoding="utf-8") as f:
    note("walker: " + f.read().strip())
note("PASS")
