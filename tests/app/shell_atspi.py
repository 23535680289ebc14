#!/usr/bin/env python3
"""Drives the running program through its accessibility tree, as a screen reader sees it.

Finds the menus, the empty timeline's import button, the update alert, the help window, the about
sheet and the export sheet's controls by name (with their roles and states), takes a screenshot of
each, then opens a recording session, checks with keys typed on the X server that a sheet opens with
the focus on what it edits, so that Space closes neither the about sheet nor the export sheet, that
Escape closes each, and that the export sheet is modal (the editor's shortcuts and the timeline's
keys do nothing behind it, and act again once it is closed) and, given an EXPORT_PATH, renders the
session from the export sheet into that file.
Fails with a message on the first thing it cannot find.

Usage: shell_atspi.py PROGRAM OUTDIR SUFFIX SCALE SESSION_URL EXPORT_PATH
"""
import subprocess
import sys

import pyatspi
from atspi_support import (act, application, describe, fail, find, find_all, find_each, find_nodes, gone, keys_at_once,
                           name_field, note, open_notes, press, read_tree, screenshot, shown_dialog, wait_for)

program, outdir, suffix, scale, session_url, export_path = sys.argv[1:7]
scale = float(scale)
open_notes(f"{outdir}/accessibility-{suffix}.txt")


def innermost(name):
    """The innermost showing node named NAME (a sheet inside the host that carries its name)."""
    find(name)
    return wait_for(f"'{name}'", lambda: find_all(name))[-1]


def shot(name, window_title=None):
    path = f"{outdir}/{name}-{suffix}.png"
    target = "root"
    if window_title:
        ids = subprocess.run(["xdotool", "search", "--name", window_title], capture_output=True, text=True).stdout.split()
        if ids:
            target = ids[-1]
    screenshot(path, target)
    note(f"screenshot {path}")
    return path


def has(node, state):
    return node.getState().contains(state)


def focus_editor():
    """Gives the editor's window the X server's keyboard focus (another window may have it)."""
    editor = subprocess.run(["xdotool", "search", "--name", r"^Tovalen Video\*?$"], capture_output=True,
                            text=True).stdout.split()
    if not editor:
        fail("no window named Tovalen Video")
    subprocess.run(["xdotool", "windowfocus", "--sync", editor[0]], check=False)


def width_of(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width


def check_width(what, node, points):
    width = width_of(node)
    # The bridge reports device-independent pixels or device pixels, depending on the Qt build.
    if width not in (points, round(points * scale)):
        fail(f"{what} is {width} wide, not {points} points")
    note(f"{what}: {width} wide ({points} points)")


MENU = (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM)
MENU_ITEM = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU)
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)

wait_for("the program on the accessibility bus", application)

# The main window: its menus and the empty timeline's import button.
for menu in find_each(("Tovalen", "File", "Edit", "Insert", "Playback", "Help"), MENU).values():
    note("menu " + describe(menu))
# Items whose work is not built yet are listed, and say they are unavailable.
ITEMS = {"Open Project...": True, "Export Video...": False, "Undo": False, "Settings...": True,
         "Check for Updates...": True, "AI Generated Image...": True, "AI Story to Images...": True,
         "Tovalen Video Help": True}
for title, item in find_each(ITEMS, MENU_ITEM, visible=False).items():
    enabled = ITEMS[title]
    if item.getState().contains(pyatspi.STATE_ENABLED) != enabled:
        fail(f"menu item {describe(item)} should be {'enabled' if enabled else 'disabled'}")
    note("item " + describe(item))
note("drop zone " + describe(find("Import Media", BUTTONS)))
shot("main-window")

# Check for Updates... with no feed configured says so in an alert.
press(find("Check for Updates...", MENU_ITEM, visible=False))
no_feed = find("No update feed is configured.", (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC), visible=True)
note("update alert " + describe(no_feed))
shot("update-alert", "Check for Updates")
alert = no_feed
while alert.getRole() not in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG, pyatspi.ROLE_FRAME):
    alert = alert.parent
press(find("OK", BUTTONS, root=alert))
gone("No update feed is configured.")

# The help window, from its menu item.
press(find("Tovalen Video Help", MENU_ITEM, visible=False))
help_page = find("Tovalen Video Help", (pyatspi.ROLE_FRAME,))
note("help " + describe(help_page))
find("1. Timeline & Basic Editing", (pyatspi.ROLE_LABEL,), root=help_page)
shot("help-window", "Tovalen Video Help")

# The about sheet, from its menu item. Nothing in it edits anything: the sheet itself has the
# focus, so Space presses nothing; Tab then reaches its close button, which shows its focus, and
# Escape closes the sheet as that button does. The keys come in one write, in order: once Tab has
# moved the focus, Space has been read.
press(find("About Tovalen Video", MENU_ITEM, visible=False))
about = innermost("About Tovalen Video")
check_width("the about sheet", about, 420)
shot("about-sheet")
focus_editor()
wait_for("the focus on the about sheet itself", lambda: has(about, pyatspi.STATE_FOCUSED))
about_close = find("Close", BUTTONS, root=about)
keys_at_once("space", "Tab")
wait_for("Tab to reach the about sheet's close button", lambda: has(about_close, pyatspi.STATE_FOCUSED))
if not find_nodes("About Tovalen Video"):
    fail("Space closed the about sheet")
shot("about-sheet-close-focused")
keys_at_once("Escape")
gone("About Tovalen Video")
note("the about sheet opened with the focus on itself: Space closed nothing, Escape closed it")

# A recording session handed over by a second start fills the timeline.
subprocess.run([program, session_url], check=True, timeout=120)
export_item = find("Export Video...", MENU_ITEM, visible=False)
wait_for("Export Video... to be enabled", lambda: export_item.getState().contains(pyatspi.STATE_ENABLED))

# The export sheet is modal. Opened with Ctrl+E, it has the focus on its first choice, the Preset
# menu, not on the close button before it: Space opens the menu's list, which Escape closes, and
# the sheet stays. It takes the window's keys: L, three Ctrl+Z and Space neither shuttle, undo the
# session's opening nor play behind it; Space presses the sheet's focused pill instead. The keys
# come through the X server in one write, so they arrive in order: once Space has chosen the pill,
# the others have been read. Escape closes the sheet, and then Space plays and the timeline's K and
# Home stop and go back to the start, as before.
START = "00:00:00:00"
undo = find("Undo", MENU_ITEM, visible=False)
wait_for("Undo to be enabled by the session's opening", lambda: has(undo, pyatspi.STATE_ENABLED))
find(START)
focus_editor()
keys_at_once("ctrl+e")
sheet = innermost("Export Video")
# A menu is read by its current choice.
preset = find("Custom", (pyatspi.ROLE_COMBO_BOX,), root=sheet)
wait_for("the focus on the Preset menu", lambda: has(preset, pyatspi.STATE_FOCUSED))
keys_at_once("space")
find("Gaming Highlight", except_roles=(pyatspi.ROLE_COMBO_BOX,))
note("Preset list " + describe(preset))
keys_at_once("Escape")
wait_for("the Preset list to close", lambda: not has(preset, pyatspi.STATE_EXPANDED))
if not find_nodes("Export Video", (pyatspi.ROLE_DIALOG,)):
    fail("Space or the Escape that closed the Preset list closed the export sheet")
note("the export sheet opened with the focus on Preset: Space opened its list and closed nothing")
audio = find("Audio Only (M4A)", root=sheet)
act(audio, ("SetFocus",))
wait_for("the focus on Audio Only (M4A)", lambda: has(audio, pyatspi.STATE_FOCUSED))
keys_at_once("l", "ctrl+z", "ctrl+z", "ctrl+z", "space")
wait_for("Space to choose the focused Audio Only (M4A)", lambda: has(audio, pyatspi.STATE_CHECKED))
behind = {"the playhead moved": not find_nodes(START),
          "the player plays": bool(find_all("Pause", MENU_ITEM, visible=False)),
          "the session's opening was undone": not has(export_item, pyatspi.STATE_ENABLED)
          or not has(undo, pyatspi.STATE_ENABLED)}
acted = [what for what, happened in behind.items() if happened]
if acted:
    fail("keys typed into the export sheet acted on the editor behind it: " + ", ".join(acted))
note("L, Ctrl+Z and Space did nothing behind the export sheet; Space chose its focused pill")
keys_at_once("Escape")
gone("Export Video", (pyatspi.ROLE_DIALOG,))
keys_at_once("space")
gone(START)
keys_at_once("k", "Home")
find(START)
note("closed, Space plays and the timeline's K and Home act again")

press(export_item)
sheet = innermost("Export Video")
check_width("the export sheet", sheet, 480)
for node in read_tree(sheet):
    if node.role in (pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_SLIDER) and node.showing():
        note("control " + describe(node))
controls = find_each(("Video (MP4)", "Audio Only (M4A)", "Save to Computer", "Publish to YouTube", "Entire Timeline",
                      "Selected Range", "Choose Location & Export", "Close"), root=sheet)
for node in controls.values():
    note("export " + describe(node))
if controls["Publish to YouTube"].getState().contains(pyatspi.STATE_ENABLED):
    fail("Publish to YouTube should be disabled")
if not controls["Video (MP4)"].getState().contains(pyatspi.STATE_CHECKED):
    fail("Video (MP4) should be checked")
shot("export-sheet")
# The export button with the focus, for the ring along its edge to be seen beside the shot above.
export_button = controls["Choose Location & Export"]
act(export_button, ("SetFocus",))
wait_for("the focus on Choose Location & Export", lambda: has(export_button, pyatspi.STATE_FOCUSED))
extents = export_button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
note(f"Choose Location & Export at {extents.x},{extents.y} {extents.width}x{extents.height}")
shot("export-sheet-button-focused")
if not export_path:
    note("PASS")
    sys.exit(0)

# The render: the destination typed into the save panel, then the outcome in the status line.
press(find("Choose Location & Export", BUTTONS, root=sheet))
panel = wait_for("the save panel", shown_dialog)
note("panel " + describe(panel))
wait_for("the save panel's name field", lambda: name_field(panel)).queryEditableText().setTextContents(export_path)
press(find("Save", BUTTONS, root=panel))
# The export itself runs here: a sanitized build on a busy machine encodes many times slower.
done = find("✅ Local Export Complete!", (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC), root=sheet, visible=True,
            timeout=240.0)
note("status " + describe(done))
shot("export-finished")
note("PASS")
