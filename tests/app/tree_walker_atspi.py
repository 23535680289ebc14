#!/usr/bin/env python3
"""Reads the program's accessibility tree over and over, as a screen reader does while someone
works, until it is ended (SIGTERM or SIGINT): 0.3 s after each walk the next one starts, asking
every node of every window of the program all a reader asks of a node (question_everything), then
reading the tree again as a reader that keeps what it read goes through it, one child at a time by
its index under the child count it read the walk before (read_children_by_index: pyatspi's
getChildAtIndex, as the tools built on it ask), and between walks it listens to the program's
events (focus, states, children, names, values, text) and asks each event's source the same at
once, as a reader reads what an event names.

A check runs it beside the program while it drives a sheet through its steps, so that the
program's widgets come and go while something asks about them. After each walk, and when ended, it
writes how many walks it made and how many nodes and events it read to NOTES (the number of walks
first, so the check can wait for a walk of each step); it ends by itself once the check that started
it is gone. A program that dies under it is seen by the check (its process, its log), not here.

Usage: tree_walker_atspi.py NOTES
"""
import os
import signal
import sys
import time

import pyatspi
from gi.repository import GLib

from atspi_support import application, open_notes, question_everything, question_soon, read_children_by_index

notes_path = sys.argv[1]
open_notes(notes_path + ".log")
PAUSE_MS = 300
EVENTS = ("focus:", "object:state-changed", "object:children-changed", "object:property-change",
          "object:value-changed", "object:text-changed", "window:")
counts = {"walks": 0, "nodes": 0, "events": 0}
child_counts = {}  # each node's child count as the last walk read it, by its path
started = time.time()
loop = GLib.MainLoop()
parent = os.getppid()


def walk():
    if os.getppid() != parent:  # the check that started it is gone
        return end()
    try:
        nodes = question_everything(application())
        if nodes:
            read_children_by_index(child_counts, application())
    except GLib.Error:  # the program's connection gone: the check sees why
        nodes = 0
    if nodes:
        counts["walks"] += 1
        counts["nodes"] += nodes
        write_notes()
    GLib.timeout_add(PAUSE_MS, walk)
    return False


def write_notes():
    with open(notes_path + ".part", "w", encoding="utf-8") as f:
        f.write(f"{counts['walks']} walks of {counts['nodes']} nodes and {counts['events']} events read "
                f"in {time.time() - started:.1f} s\n")
    os.replace(notes_path + ".part", notes_path)


def heard(event):
    counts["events"] += 1
    program = application()
    source = event.source
    if program is not None and source is not None and program.app is not None:
        question_soon(program.app.bus_name, source.path)


def end(*_):
    write_notes()
    loop.quit()
    return False


pyatspi.Registry.registerEventListener(heard, *EVENTS)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGTERM, end)
GLib.unix_signal_add(GLib.PRIORITY_HIGH, signal.SIGINT, end)
GLib.idle_add(walk)
loop.run()
