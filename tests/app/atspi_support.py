"""What the AT-SPI process checks share: a file of notes, failing with a message, waiting for the
tree to show something, finding the program on the bus, walking its nodes, pressing and
describing them, and photographing the screen once it holds still.

Nothing here waits a fixed time before looking: every wait polls for the state it is after, with
a generous limit, so a check on a busy machine neither fails early nor passes unseen."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

_log = None


def open_notes(path):
    """Notes go to PATH from now on."""
    global _log
    _log = open(path, "w", encoding="utf-8")


def note(text):
    print(text, file=_log, flush=True)


_before_failing = []


def before_failing(action):
    """ACTION() runs when a check fails, before it ends (a photograph of the screen as it was)."""
    _before_failing.append(action)


def fail(text):
    note("FAIL: " + text)
    print("FAIL: " + text, file=sys.stderr)
    for action in _before_failing:
        try:
            action()
        except Exception as error:  # the failure itself is what counts
            note(f"while failing: {error}")
    sys.exit(1)


def wait_for(what, probe, timeout=60.0):
    end = time.time() + timeout
    while time.time() < end:
        try:
            found = probe()
        except Exception:  # the tree changes under us while windows open and close
            found = None
        if found:
            return found
        time.sleep(0.2)
    fail(f"timed out waiting for {what}")


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower().startswith("tovalen"):
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        yield from walk(node.getChildAtIndex(i), depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(name, roles=None, root=None, visible=True, timeout=30.0):
    """The first node named NAME (of one of ROLES) under ROOT (the program when None), showing
    unless VISIBLE is false, waiting for it up to TIMEOUT s."""
    def probe():
        for node in walk(root or application()):
            if node.name == name and (roles is None or node.getRole() in roles) and (not visible or showing(node)):
                return node
        return None
    return wait_for(f"'{name}'", probe, timeout)


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press", "toggle", "SetFocus") or i == action.nActions - 1:
            try:
                action.doAction(i)
            except GLib.GError as error:
                # A slow program (a sanitizer build) may answer after the call's time is up while
                # the press still happens; what it does is checked by the waits that follow.
                note(f"press '{node.name}': {error.message}")
            return
    fail(f"'{node.name}' has no action")


def act(node, wanted):
    """Runs NODE's first action whose name is in WANTED ("Toggle", "Press"...), failing when it has
    none of them."""
    action = node.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for name in wanted:
        if name in names:
            try:
                action.doAction(names.index(name))
            except GLib.GError as error:
                # A slow program may answer after the call's time is up while the action still
                # happens; what it does is checked by the waits that follow.
                note(f"{name} '{node.name}': {error.message}")
            return
    fail(f"'{node.name}' has none of the actions {list(wanted)}: {names}")


def describe(node):
    states = sorted(pyatspi.stateToString(s) for s in node.getState().getStates())
    return f"{node.name!r} role={node.getRoleName()} states={','.join(states)}"


def log_has(path, text):
    """Whether the program's log at PATH has a line containing TEXT."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return any(text in line for line in f)
    except FileNotFoundError:
        return False


def screenshot(path, window="root", timeout=60.0):
    """Photographs WINDOW into PATH once the picture holds still: two shots in a row the same, so
    the slides, fades and first paints it shows are over. The shot is for people to look at; one
    that never holds still (a blinking caret) is kept as it is after TIMEOUT s, with a note."""
    previous = None
    end = time.time() + timeout
    while True:
        subprocess.run(["import", "-window", window, "-define", "png:exclude-chunk=date,time", path], check=True)
        with open(path, "rb") as f:
            current = f.read()
        if current == previous:
            return
        if time.time() > end:
            note(f"{path}: still changing after {timeout:.0f} s")
            return
        previous = current
        time.sleep(0.1)
