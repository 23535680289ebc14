"""What the AT-SPI process checks share: a file of notes, failing with a message, waiting for the
tree to show something, finding the program on the bus and walking its nodes."""
import sys
import time

import pyatspi

_log = None


def open_notes(path):
    """Notes go to PATH from now on."""
    global _log
    _log = open(path, "w", encoding="utf-8")


def note(text):
    print(text, file=_log, flush=True)


def fail(text):
    note("FAIL: " + text)
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def wait_for(what, probe, timeout=30.0):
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
