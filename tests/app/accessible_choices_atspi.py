#!/usr/bin/env python3
"""Acts on every checkable control and option pill of the program's windows through its accessible
action, as a screen reader or a UI test does, and reads back what the model holds.

The program starts on a recovery file holding a clip of every kind. The sweep recovers it, then
selects each kind of clip in turn (through the host's socket, as a click in the timeline would) and
walks the inspector's cards and the canvas's layout picker; then the top bar's toggles, the style
list popover, the clip menu's Image Fit, and the export, AI image, storyboard, settings and Create
Short sheets. Each checkable control that is not the current choice gets its own action (a radio
button's or a check box's "Toggle", a menu item's "Press"); then the model must hold what a click
would have made it hold, with one undo step where the choice is the project's and none where it is
the window's, and exactly the new choice of its group must report "checked". A control the sweep
has no expectation for fails it, so a new control cannot go unchecked. Each card's steps are taken
back after it (through the host), so every card starts from the project as recovered.

Widgets that are hidden must not report "showing": the Create Short sheet's "Analyze" after the
analysis, the text editor under a selection of several clips.

The list of controls and their results goes to OUTDIR/choices-accessibility.txt, screenshots to
OUTDIR. Every wait polls for the state it is after, under a generous limit.

Usage: accessible_choices_atspi.py OUTDIR SOCKET
"""
import json
import socket
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib
from atspi_support import (accessibles, act, application, before_failing, describe, fail, find_nodes, note,
                           open_notes, read_tree, screenshot, showing, steadily, wait_for)

outdir, socket_path = sys.argv[1:3]
open_notes(f"{outdir}/choices-accessibility.txt")
before_failing(lambda: subprocess.run(["import", "-window", "root", f"{outdir}/choices-failure.png"], check=False))
started = time.monotonic()

RADIO = (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_RADIO_MENU_ITEM)
TOGGLES = (pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_MENU_ITEM)
CHECKABLE = RADIO + TOGGLES
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
MENU_ITEMS = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM)
results = []  # (where, control, outcome)


# --- The host's socket: the model as it stands --------------------------------------------------

def ask(line):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(30)
        s.connect(socket_path)
        s.sendall((line + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(1 << 16)
            if not chunk:
                break
            data += chunk
    return data.decode().strip()


def model():
    return json.loads(ask("state"))


def select(*kinds):
    answer = ask("select " + " ".join(kinds))
    if answer != "ok":
        fail(f"select {kinds}: {answer}")


def selected(state):
    return next((t for t in state["tracks"] if t["id"] == state["selected"]), None)


# --- The accessibility tree -----------------------------------------------------------------------

def checked(node):
    return node.getState().contains(pyatspi.STATE_CHECKED)


def usable(node):
    s = node.getState()
    return s.contains(pyatspi.STATE_SHOWING) and s.contains(pyatspi.STATE_ENABLED)


def shown_under(root, name, roles=None):
    """The first showing node named NAME (of one of ROLES) under ROOT, not looking into what does
    not show, or None."""
    node = next((n for n in read_tree(root, showing_only=True) if n.name == name and (roles is None or n.role in roles)),
                None)
    return node.accessible() if node is not None else None


def find(name, roles=None, root=None, timeout=60.0):
    return wait_for(f"'{name}'", lambda: shown_under(root or application(), name, roles), timeout)


def reported_showing(name, roles, root):
    """Every node named NAME (of ROLES) under ROOT that reports "showing", hidden parents or not."""
    return find_nodes(name, roles, root)


def press(node):
    act(node, ("Press", "press", "click", "Toggle"))


def checkables(root):
    """The enabled checkable controls that show under ROOT, from one reading of the tree."""
    return steadily(lambda: accessibles(
        [n for n in read_tree(root, showing_only=True) if n.role in CHECKABLE and n.has(pyatspi.STATE_ENABLED)]))


def group_of(node):
    """The radio buttons beside NODE: the one choice it belongs to."""
    parent = node.parent

    def radios():
        shown = read_tree(parent, showing_only=True)
        return accessibles([n for n in shown[0].children if n.role in RADIO]) if shown else []
    return steadily(radios)


def shot(name):
    path = f"{outdir}/choices-{name}.png"
    screenshot(path)
    note(f"screenshot {path}")


def key(*keys):
    subprocess.run(["xdotool", "key", "--delay", "60", *keys], check=False)


# --- One region: every checkable control in it ---------------------------------------------------

def sweep(where, region, expectation, reopen=False, collect=None, rewalk=()):
    """Acts on every checkable control under the node REGION() (asked again after a toggle, which
    may show or hide controls, and after every action when REOPEN: a popover or menu that closes
    when chosen from), latest in the tree first, each once, skipping a radio button while it is the
    current choice. EXPECTATION(name, before) gives (what the model must hold, as a function of the
    state; the undo steps it adds; the control that must then report checked, when not the one
    acted on). REWALK names the choices that show or hide controls. Tree walks are few otherwise:
    each costs calls per node over the bus."""
    # COLLECT(root) lists the controls of one exclusive choice that are not radio buttons to the
    # bus (a menu's checkable items).
    controls = collect or checkables
    exclusive = collect is not None
    group_of_ = (lambda n: controls(region())) if exclusive else group_of
    done = set()
    nodes = controls(region())
    while True:
        pending = [n for n in reversed(nodes)
                   if n.name not in done and not ((exclusive or n.getRole() in RADIO) and checked(n))]
        if not pending:
            break
        node = pending[0]
        name, radio = node.name, exclusive or node.getRole() in RADIO
        before = model()
        expected = expectation(name, before)
        if expected is None:
            fail(f"{where}: no expectation for the {node.getRoleName()} '{name}'")
        holds, steps, shown = expected
        was = checked(node)
        group = group_of_(node) if radio else [node]
        act(node, ("Toggle", "toggle", "Press", "press", "click"))
        state = wait_for(f"{where}: the model after '{name}'", lambda: (lambda s: s if holds(s) else None)(model()))
        if state["steps"] - before["steps"] != steps:
            fail(f"{where}: '{name}' recorded {state['steps'] - before['steps']} undo steps, not {steps}")
        if reopen or name in rewalk or not radio:
            nodes = controls(region())  # shown again, or controls the choice showed or hid
            if radio:
                group = next((group_of_(n) for n in nodes if n.name == name), [])
        # Exactly the new choice of the group reports checked; a toggle's check flipped.
        want = [shown or name] if radio else ([] if was else [node.name])  # a toggle may rename itself
        on = reported(group, want, 60)
        if on is None:
            fail(f"{where}: after '{name}' the group reports {[describe(n) for n in group]}, not {want} alone; "
                 f"the model: {selected(model())}")
        done.add(name)
        outcome = f"{'choice' if radio else 'toggle'}: model ok, {steps} step(s), checked {on}"
        results.append((where, name, outcome))
        note(f"{where}: '{name}' -> {outcome}")
    return done


def reported(group, want, timeout):
    """WANT once it is what the nodes of GROUP report checked, within TIMEOUT s; else None."""
    end = time.time() + timeout
    while True:
        on = [n.name for n in group if checked(n)]
        if on == want:
            return on
        if time.time() > end:
            return None
        time.sleep(0.1)


def on_track(field, value, steps=1):
    return (lambda s: (selected(s) or {}).get(field) == value), steps, None


def flipped(field, before, steps=1):
    old = (selected(before) or {}).get(field)
    return (lambda s: (selected(s) or {}).get(field) == (not old)), steps, None


def toggle_named(name, holds, steps, where, root):
    node = find(name, None, root)
    before = model()
    act(node, ("Toggle", "Press"))
    state = wait_for(f"{where}: the model after '{name}'", lambda: (lambda s: s if holds(s) else None)(model()))
    if state["steps"] - before["steps"] != steps:
        fail(f"{where}: '{name}' recorded {state['steps'] - before['steps']} undo steps, not {steps}")
    note(f"{where}: '{name}' -> model ok, {steps} step(s)")


def phase(what):
    note(f"--- {what} at {time.monotonic() - started:.1f} s")


# --- The inspector, with each kind of clip selected ---------------------------------------------

SPEEDS = {"25%": 0.25, "50%": 0.5, "1×": 1.0, "2×": 2.0, "4×": 4.0}
FITS = {"Fit": "fit", "Fill": "fill", "Stretch": "stretch", "Actual Size": "actualSize"}
FLIPS = {"None": None, "Curl": "pageCurl", "Slide": "paperSlide"}
ANIMATIONS = ["None", "Bounce", "Pulse", "Float", "Spin", "Wiggle", "Shake"]
TOOLS = {"Pen": "pen", "Marker": "marker", "Eraser": "eraser"}
FLAGS = {"Enable Auto-Masking": "requiresAutoMasking", "Mask Faces": "maskFaces", "Mask Text & Plates": "maskText",
         "Hand-Drawn Wipe": "isHandDrawn", "Typewriter Effect": "isTypewriter", "Double-headed": "arrowDoubleHeaded"}
REMOVAL = {"Off": (False, False), "BG": (True, False), "FG": (False, True)}


def card_expectation(card):
    def expectation(name, before):
        if card == "TIMING" and name in SPEEDS:
            return on_track("playbackRate", SPEEDS[name])
        if card == "IMAGE FIT" and name in FITS:
            return on_track("imageFitMode", FITS[name])
        if card == "PAGE FLIP" and name in FLIPS:
            return on_track("imageTransition", FLIPS[name])
        if card == "ANIMATION" and name in ANIMATIONS:
            return on_track("overlayAnimation", name)
        if card == "EMOJI STYLE" and name in ANIMATIONS:
            return on_track("emojiAnimation", name)
        if card == "DRAWING STYLE" and name in TOOLS:
            # The tool is the window's: no step; choosing one enters draw mode.
            return (lambda s: s["view"]["activeDrawTool"] == TOOLS[name] and s["view"]["isDrawMode"]), 0, None
        if card == "AI MASKING" and name in REMOVAL:
            bg, fg = REMOVAL[name]
            return (lambda s: (selected(s)["removeBackground"], selected(s)["removeForeground"]) == (bg, fg)), 1, None
        if card == "BATCH OFFSET" and name == "Ripple downstream":
            old = before["view"]["batchShiftRipple"]
            return (lambda s: s["view"]["batchShiftRipple"] == (not old)), 0, None
        if name in FLAGS:
            return flipped(FLAGS[name], before)
        return None
    return expectation


def cards_under(node):
    """The inspector's cards under NODE: panels named by their titles in capitals (none inside
    another), or None while the tree changes."""
    def card(n):
        return n.role == pyatspi.ROLE_PANEL and n.name.isupper() and n.name != "INSPECTOR"
    return accessibles([n for n in read_tree(node, showing_only=True, stop=card)[1:] if card(n)])


SHOTS = {("video", "TIMING"), ("video", "AI MASKING"), ("image", "IMAGE FIT"), ("image", "PAGE FLIP"),
         ("emoji", "EMOJI STYLE"), ("drawing", "DRAWING STYLE")}


def select_and_cards(kinds):
    select(*kinds)
    wait_for(f"{kinds} selected", lambda: (lambda s: (selected(s) or {}).get("kind") == kinds[0]
                                           and s["selectedCount"] == len(kinds))(model()))
    return wait_for("the inspector's cards", lambda: steadily(lambda: cards_under(inspector)))


def sweep_inspector(kinds):
    where = "+".join(kinds)
    phase(where)
    titles = [c.name for c in select_and_cards(kinds)]
    note(f"{where}: cards {titles}")
    if len(kinds) > 1:
        # Under a selection of several the text editor is hidden, and must not report showing.
        if reported_showing("Text", (pyatspi.ROLE_TEXT,), inspector):
            fail("the text editor reports showing under a selection of several clips")
        results.append((f"{where} / TEXT CONTENT", "Text", "editor hidden, not reported showing"))
    for title in titles:
        # Selected again for each card: taking a card's steps back restores the selection of the
        # time they were made.
        card = next(c for c in select_and_cards(kinds) if c.name == title)
        if not checkables(card):
            continue
        base = title.split(" (")[0]
        steps = model()["steps"]
        sweep(f"{where} / {base}", lambda card=card: card, card_expectation(base))
        if (where, base) in SHOTS:
            shot(f"{where}-{base.lower().replace(' ', '-')}")  # the last choice drawn as current
        # The card's steps taken back: the next card starts from the project as it was (and the
        # preview is not kept busy masking what the card switched on).
        ask(f"undo-to {steps}")
        wait_for(f"{where} / {base} taken back", lambda: model()["steps"] == steps)
    # Draw mode, entered by a drawing tool, is left by the top bar's toggle.
    if model()["view"]["isDrawMode"]:
        toggle_named("Exit Draw Mode", lambda s: not s["view"]["isDrawMode"], 0, "top bar", toolbar)


# --- The program ----------------------------------------------------------------------------------

# A choice may take the program a while on a busy machine: the bus's time for an answer is long.
pyatspi.setTimeout(60000, 60000)
wait_for("the program on the accessibility bus", application)
press(find("Recover Project", BUTTONS))  # the recovery prompt, a window of its own
wait_for("the recovered clips", lambda: len(model()["tracks"]) >= 9)
frame = wait_for("the editor window", lambda: next(
    (w for w in (application().getChildAtIndex(i) for i in range(application().childCount))
     if w is not None and w.getRole() == pyatspi.ROLE_FRAME and w.name.startswith("Tovalen Video")), None))
toolbar = find("Toolbar", (pyatspi.ROLE_TOOL_BAR,), frame)
press(find("Toggle Inspector", BUTTONS, toolbar))
inspector = find("Inspector", None, frame)

# 1. The inspector with each kind of clip selected, and a selection of several.
for kinds in (["video"], ["image"], ["text"], ["shape"], ["emoji"], ["drawing"], ["effect"], ["audio"],
              ["text", "shape"]):
    sweep_inspector(kinds)

# 2. The canvas's layout picker, over the video clip.
phase("layout picker")
select("video")
LAYOUTS = {"Full Screen": "fullScreen", "Split Screen": "split", "Picture in Picture": "pip", "4-Way Grid": "split"}


def layout_expectation(name, before):
    if name not in LAYOUTS:
        return None
    holds, steps, _ = on_track("layoutPreference", LAYOUTS[name])
    # The grid's clips are stored as split: the split button is the one shown current.
    return holds, steps, "Split Screen" if name == "4-Way Grid" else None


picker = find("Layout", None, frame)
sweep("canvas / Layout", lambda: picker, layout_expectation)
shot("layout-picker")


# 3. The top bar's toggles and the style list popover, over the video clip. The groups may be
# folded behind their "ellipsis" buttons at this width; popovers are windows of their own.
def popover(name):
    """The toolbar's popover NAME while it shows (a window of its own, a child of the toolbar)."""
    return shown_under(toolbar, name, (pyatspi.ROLE_PANEL,))


def tool_group(name, more, folded):
    def region():
        inline = shown_under(toolbar, name, (pyatspi.ROLE_FILLER, pyatspi.ROLE_PANEL))
        if inline:
            return inline
        press(wait_for(f"'{more}'", lambda: shown_under(toolbar, more, BUTTONS)))
        return wait_for(f"'{name}' in '{folded}'", lambda: shown_under(toolbar, name, (pyatspi.ROLE_FILLER,)))
    return region


phase("top bar")


def top_bar_expectation(name, before):
    if name == "Draw Mode (Freehand)":
        return (lambda s: s["view"]["isDrawMode"]), 0, None
    if name == "Exit Draw Mode":
        return (lambda s: not s["view"]["isDrawMode"]), 0, None
    if name == "Toggle AI Auto-Masking":
        return flipped("requiresAutoMasking", before)
    if name == "Start AI Object Tracking":
        old = before["trackingMode"]
        return (lambda s: s["trackingMode"] == (not old)), 0, None
    return None


steps = model()["steps"]
create = tool_group("Create", "More Create Tools", "Create Tools")
effects = tool_group("Effects", "More Effects", "Effects Tools")
sweep("top bar / Create", create, top_bar_expectation)
key("Escape")
sweep("top bar / Effects", effects, top_bar_expectation)
# Back as it was: tracking off (its toggle again), the masking step taken back.
act(next(n for n in checkables(effects()) if n.name == "Start AI Object Tracking"), ("Toggle",))
wait_for("tracking mode off", lambda: not model()["trackingMode"])
key("Escape")
ask(f"undo-to {steps}")

phase("style list")
STYLES = ["Normal", "B&W Noir", "Chrome", "Instant", "Fade", "Vivid", "Cinematic", "Vintage", "Cartoon",
          "Pencil Sketch", "Manga", "Custom"]


def style_list():
    if not popover("Style List"):
        press(wait_for("'Apply Style'", lambda: shown_under(effects(), "Apply Style", BUTTONS)))
    return wait_for("the style list", lambda: popover("Style List"))


# Over the title: a look on it is quick to draw on a busy machine.
select("text")
sweep("popover / Styles", style_list,
      lambda name, before: on_track("style", name) if name in STYLES else None, reopen=True)
shot("style-list")
key("Escape")
wait_for("the style list to close", lambda: not popover("Style List"))
key("Escape")

# 4. The clip menu's Image Fit: checkable items of one exclusive choice. A context menu is no
# child of the program's windows over the bus: it is found as screen readers find it, by the focus
# event of its first item.
phase("clip menu")
lanes = find("Lanes", None, find("Timeline", (pyatspi.ROLE_PANEL,), frame))
focused = []
pyatspi.Registry.registerEventListener(lambda event: focused.append(event.source), "object:state-changed:focused")


def pump_events():
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def image_fit_menu():
    # The first picture's clip, selected before the sweep: the lane area lists the clips on screen.
    # Its lane may be half scrolled out of view: the click goes near its top.
    clip = next(c for c in (lanes.getChildAtIndex(i) for i in range(lanes.childCount))
                if c.getState().contains(pyatspi.STATE_SELECTED))
    box = clip.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    at = [str(box.x + min(box.width // 2, 30)), str(box.y + min(box.height // 2, 8))]

    def in_clip_menu(node):
        try:
            return node.parent is not None and node.parent.name == "Clip Menu"
        except GLib.GError:  # gone meanwhile
            return False

    tries = [0]

    def menu():
        pump_events()
        item = next((n for n in focused if in_clip_menu(n)), None)
        if item is not None:
            return item.parent
        # The first item takes the focus on Down; a press right after a menu closed may go to
        # the closing menu instead, so the click comes again every few looks.
        if tries[0] % 10 == 0:
            focused.clear()
            subprocess.run(["xdotool", "mousemove", *at, "click", "3"], check=True)
        elif tries[0] % 10 == 3:
            key("Down")
        tries[0] += 1
        return None

    pump_events()
    clip_menu = wait_for("the clip menu", menu)
    fit = next(n for n in (clip_menu.getChildAtIndex(i) for i in range(clip_menu.childCount)) if n.name == "Image Fit")
    shown = [0]

    def submenu():
        if fit.childCount and showing(fit.getChildAtIndex(0)):
            return fit.getChildAtIndex(0)
        if shown[0] % 10 == 0:
            act(fit, ("ShowMenu", "Press"))
        shown[0] += 1
        return None
    return wait_for("the Image Fit menu", submenu)


def menu_items(menu):
    return [menu.getChildAtIndex(i) for i in range(menu.childCount)
            if menu.getChildAtIndex(i).getRole() in MENU_ITEMS and usable(menu.getChildAtIndex(i))]


select("image")
sweep("clip menu / Image Fit", image_fit_menu,
      lambda name, before: on_track("imageFitMode", FITS[name]) if name in FITS else None, reopen=True,
      collect=menu_items)
shot("clip-menu")
key("Escape")
key("Escape")

# 5. The sheets, each from its menu item.
SHEET_VALUES = {"exportSheet": ["fileType", "exportMode", "rangeMode"],
                "imageSheet": ["backend", "aspectRatio"],
                "storySheet": ["imageBackend", "aspectRatio", "detailLevel"]}
PREFIXES = ("Aspect ratio ", "Density ")


def sheet_expectation(sheet):
    def expectation(name, before):
        if name == "Advanced Settings":
            old = before[sheet]["showAdvanced"]
            return (lambda s: s[sheet]["showAdvanced"] == (not old)), 0, None
        value = next((name[len(p):] for p in PREFIXES if name.startswith(p)), name)
        fields = [f for f in SHEET_VALUES[sheet] if before[sheet][f] != value]
        if not fields:
            return None
        # The sheet now holds the chosen option in the field it belongs to.
        return (lambda s: any(s[sheet][f] == value for f in fields)), 0, None
    return expectation


menubar = wait_for("the menu bar", lambda: next(
    (n.accessible() for n in read_tree(frame) if n.role == pyatspi.ROLE_MENU_BAR), None))


def menu_item(name):
    """The menu bar's item NAME, shown or not (its menu closed)."""
    return wait_for(f"the menu item '{name}'", lambda: next(
        iter(accessibles(find_nodes(name, MENU_ITEMS, menubar, visible=False)) or []), None))


def open_sheet(item, title):
    """The sheet TITLE, presented by the menu item ITEM: the window-modal dialog that holds it."""
    press(menu_item(item))
    return wait_for(f"the sheet '{title}'", lambda: shown_under(frame, title, (pyatspi.ROLE_DIALOG,)))


for item, title, sheet in (("Export Video...", "Export Video", "exportSheet"),
                           ("AI Generated Image...", "AI Image Generator", "imageSheet"),
                           ("AI Story to Images...", "AI Story to Images", "storySheet")):
    phase(title)
    root = open_sheet(item, title)
    if not checkables(root):
        fail(f"'{title}' shows no checkable control")
    # The on-device backend shows its own controls (the advanced settings' switch).
    sweep(title, lambda root=root: root, sheet_expectation(sheet), rewalk={"Local SD"})
    shot(sheet)
    press(find("Close", BUTTONS, root))
    wait_for(f"'{title}' to close", lambda: sheet not in model())

# 6. Create Short: no checkable control; after the analysis "Analyze" is hidden and must not
# report showing.
phase("Create Short")
press(wait_for("'Create 9:16 Short Version'", lambda: shown_under(effects(), "Create 9:16 Short Version", BUTTONS)))
analyze = find("Analyze", BUTTONS, frame)
short = analyze.parent  # the sheet: the column that holds its buttons and its options
while short.parent is not None and not shown_under(short, "Cancel", BUTTONS):
    short = short.parent
if checkables(short):
    fail(f"Create Short has checkable controls the sweep does not know: {[n.name for n in checkables(short)]}")
press(analyze)
find("Generate Portrait Project", BUTTONS, short, timeout=120)
if reported_showing("Analyze", BUTTONS, frame):
    fail("'Analyze' still reports showing after the analysis")
results.append(("Create Short", "Analyze", "hidden after the analysis, not reported showing"))
shot("create-short")
press(find("Cancel", BUTTONS, short))
wait_for("Create Short to close", lambda: not shown_under(frame, "Generate Portrait Project", BUTTONS))

# 7. The settings window: its controls, none checkable.
phase("settings")
press(menu_item("Settings..."))
settings = wait_for("the settings window", lambda: next(
    (w for w in (application().getChildAtIndex(i) for i in range(application().childCount))
     if w is not None and w.name == "Settings" and showing(w)), None))
if checkables(settings):
    fail(f"the settings window has checkable controls the sweep does not know: {[n.name for n in checkables(settings)]}")
results.append(("Settings", "(window)", "no checkable control"))
shot("settings")

took = time.monotonic() - started
note("--- controls and results")
for where, name, outcome in results:
    note(f"{where}: {name}: {outcome}")
note(f"{len(results)} controls in {took:.1f} s")
print(f"{len(results)} controls in {took:.1f} s", file=sys.stderr)
