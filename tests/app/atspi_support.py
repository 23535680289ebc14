"""What the AT-SPI process checks share: a file of notes, failing with a message, waiting for the
tree to show something, finding the program on the bus, reading its tree, finding, pressing and
describing its nodes, and photographing the screen once it holds still.

Nothing here waits a fixed time before looking: every wait polls for the state it is after, with
a generous limit, so a check on a busy machine neither fails early nor passes unseen.

Reading the tree node by node through pyatspi costs a round trip over the bus for each child,
name, role and state in turn, and on a busy machine every round trip waits for three processes to
be scheduled. read_tree asks for a whole level of the tree at once and lets the answers come back
together, reading names first and roles and states only where they are wanted; the nodes it finds
are turned into pyatspi's objects by the path of child indices that led to them."""
import mmap
import os
import struct
import subprocess
import sys
import time
import zlib

import pyatspi
from gi.repository import Atspi, Gio, GLib

try:
    from PIL import Image
except ImportError:  # photographs are then taken with ImageMagick's import
    Image = None

_log = None
_started = time.time()


def open_notes(path):
    """Notes go to PATH from now on."""
    global _log
    _log = open(path, "w", encoding="utf-8")


def note(text):
    """TEXT into the notes, after the seconds since the check started (where its time went)."""
    print(f"{time.time() - _started:7.1f}  {text}", file=_log, flush=True)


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
    """PROBE()'s first true answer, asked until TIMEOUT s have passed; then the check fails, saying
    it waited for WHAT (a text, or a function that tells it). The pause between looks grows from a
    tenth of a second to one over a long wait (an export), where looking again and again would
    only take time from the program it waits for."""
    start = time.time()
    while time.time() < start + timeout:
        try:
            found = probe()
        except Exception:  # the tree changes under us while windows open and close
            found = None
        if found:
            return found
        time.sleep(min(1.0, 0.1 + (time.time() - start) / 20))
    fail(f"timed out waiting for {what if isinstance(what, str) else what()}")


_application = None


def application():
    """The program's node on the accessibility bus, or None while it is not there yet."""
    global _application
    if _application is not None:
        return _application
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name.lower().startswith("tovalen"):
            _application = app
            note(f"{app.name!r} on the accessibility bus")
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


# Reading the tree ------------------------------------------------------------------------------

MAX_DEPTH = 40  # as deep as walk goes
MAX_NODES = 20000  # far more than any window here has; a tree that keeps growing stops here
_IN_FLIGHT = 1000  # calls waiting for their answers at once
_connection = None


def _bus():
    """A connection of our own to the accessibility bus, for calls whose answers come back together."""
    global _connection
    if _connection is None:
        address = os.environ.get("AT_SPI_BUS_ADDRESS")
        if not address:
            session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                                        GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        _connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
    return _connection


def _ask_all(calls):
    """Makes the CALLS (bus, path, interface, method, arguments, keep) all at once and waits for their
    answers; KEEP(value) gets each answer's first value, or None for an error (a node gone)."""
    connection = _bus()
    context = GLib.MainContext.default()
    waiting = [0]

    def answered(keep):
        def done(source, result):
            waiting[0] -= 1
            try:
                keep(source.call_finish(result).unpack()[0])
            except GLib.Error:
                keep(None)
        return done

    for start in range(0, len(calls), _IN_FLIGHT):
        for bus, path, interface, method, arguments, keep in calls[start:start + _IN_FLIGHT]:
            waiting[0] += 1
            connection.call(bus, path, interface, method, arguments, None, Gio.DBusCallFlags.NONE, 60000, None,
                            answered(keep))
        while waiting[0]:
            context.iteration(True)


class Node:
    """One node as a reading of the tree found it: its name, role and states (read only when
    wanted: see read_tree), its children, and the child indices that lead to it from where the
    reading started."""
    __slots__ = ("name", "role", "states", "path", "bus", "steps", "parent", "children", "_start")

    def __init__(self, bus, path, steps, parent, start):
        self.bus, self.path, self.steps, self.parent, self._start = bus, path, steps, parent, start
        self.name, self.role, self.states, self.children = None, None, None, []

    def showing(self):
        return self.states is not None and pyatspi.STATE_SHOWING in self.states

    def has(self, state):
        return self.states is not None and state in self.states

    def role_name(self):
        return Atspi.role_get_name(self.role)

    def accessible(self):
        """The pyatspi object of this node, or None when the tree has changed since the reading."""
        node = self._start
        for i in self.steps:
            node = node.getChildAtIndex(i) if node is not None else None
        return node if node is not None and node.path == self.path else None

    def __repr__(self):
        return f"<{self.name!r} {self.role_name() if self.role is not None else '?'}>"


def _states(bits):
    """The state numbers set in the two 32-bit words GetState answers."""
    if not bits:
        return frozenset()
    return frozenset(word * 32 + bit for word, value in enumerate(bits) for bit in range(32) if value >> bit & 1)


def read_tree(root=None, names=None, showing_only=False, stop=None):
    """The nodes under ROOT (a pyatspi node; the program when None), ROOT first, in the order a
    depth-first walk meets them. With NAMES (names, or one name), role and states are read only for
    the nodes of those names; without, for every node. SHOWING_ONLY leaves out the nodes that do
    not show and all under them, and STOP(node) true leaves what is under NODE unread (with either,
    roles and states are read for every node, with its name). [] while the program is not there."""
    start = root or application()
    if start is None:
        return []
    if isinstance(names, str):
        names = (names,)
    wanted = None if names is None else set(names)
    bus = start.app.bus_name if start.app is not None else None
    top = Node(bus, start.path, (), None, start)
    level, count = [top], 1

    def details(nodes):
        def role_of(node):
            return lambda value: setattr(node, "role", value)

        def states_of(node):
            return lambda value: setattr(node, "states", _states(value))
        return [call for node in nodes for call in (
            (node.bus, node.path, "org.a11y.atspi.Accessible", "GetRole", None, role_of(node)),
            (node.bus, node.path, "org.a11y.atspi.Accessible", "GetState", None, states_of(node)))]

    for depth in range(MAX_DEPTH + 1):
        def name_of(node):
            return lambda value: setattr(node, "name", value)

        def children_of(node, depth=depth):
            def keep(value):
                nonlocal count
                for i, (_, child_path) in enumerate(value or []):
                    if depth == MAX_DEPTH or count >= MAX_NODES:
                        break
                    # The program's nodes all live on its own connection, whatever bus name it
                    # writes into its references.
                    node.children.append(Node(node.bus, child_path, node.steps + (i,), node, start))
                    count += 1
            return keep
        every = wanted is None or showing_only or stop is not None
        _ask_all([call for node in level for call in (
            (node.bus, node.path, "org.freedesktop.DBus.Properties", "Get",
             GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), name_of(node)),
            (node.bus, node.path, "org.a11y.atspi.Accessible", "GetChildren", None, children_of(node)))]
            + (details(level) if every else []))
        if not every:
            _ask_all(details([node for node in level if node.name in wanted]))
        if showing_only:
            hidden = [node for node in level if not node.showing()]
            if top in hidden:
                return []
            for node in hidden:
                node.parent.children.remove(node)
                node.children = []
        if stop is not None:
            for node in level:
                if node is not top and stop(node):
                    node.children = []
        level = [child for node in level for child in node.children]
        if not level:
            break
    ordered, stack = [], [top]
    while stack:
        node = stack.pop()
        ordered.append(node)
        stack.extend(reversed(node.children))
    return ordered


_EVERY_QUESTION = (
    ("org.freedesktop.DBus.Properties", "Get", ("(ss)", ("org.a11y.atspi.Accessible", "Name"))),
    ("org.freedesktop.DBus.Properties", "Get", ("(ss)", ("org.a11y.atspi.Accessible", "Description"))),
    ("org.freedesktop.DBus.Properties", "Get", ("(ss)", ("org.a11y.atspi.Accessible", "Parent"))),
    ("org.freedesktop.DBus.Properties", "Get", ("(ss)", ("org.a11y.atspi.Accessible", "ChildCount"))),
    ("org.a11y.atspi.Accessible", "GetRole", None),
    ("org.a11y.atspi.Accessible", "GetState", None),
    ("org.a11y.atspi.Accessible", "GetIndexInParent", None),
    ("org.a11y.atspi.Accessible", "GetRelationSet", None),
    ("org.a11y.atspi.Accessible", "GetAttributes", None),
    ("org.a11y.atspi.Accessible", "GetInterfaces", None),
    ("org.a11y.atspi.Component", "GetExtents", ("(u)", (0,))),
    ("org.a11y.atspi.Action", "GetActions", None),
)


def question_soon(bus, path):
    """Sends NODE (the node at PATH on BUS) the questions question_everything asks, without
    waiting for the answers, which are dropped when they come."""
    connection = _bus()
    for interface, method, arguments in _EVERY_QUESTION:
        connection.call(bus, path, interface, method, GLib.Variant(*arguments) if arguments else None, None,
                        Gio.DBusCallFlags.NONE, 60000, None, None)


def question_everything(root=None):
    """Asks every node under ROOT (a pyatspi node; the program when None) all a screen reader asks
    of a node (name, description, parent, role, states, index in its parent, relations,
    attributes, interfaces, extents, actions, children), a whole level of the tree at once, and
    walks on into the children the answers name, as deep and as far as read_tree goes. An error
    answer (a node gone meanwhile, an interface it lacks) is passed over, as a reader passes over
    it. Returns how many nodes it asked about (0 while the program is not there)."""
    start = root or application()
    if start is None:
        return 0
    bus = start.app.bus_name if start.app is not None else None
    level, count = [start.path], 1
    for _ in range(MAX_DEPTH + 1):
        children = []

        def keep_children(value):
            for _, child_path in value or []:
                if len(children) + count < MAX_NODES:
                    children.append(child_path)
        _ask_all([(bus, path, interface, method, GLib.Variant(*arguments) if arguments else None,
                   keep_children if method == "GetChildren" else (lambda value: None))
                  for path in level for interface, method, arguments in
                  _EVERY_QUESTION + (("org.a11y.atspi.Accessible", "GetChildren", None),)])
        count += len(children)
        level = children
        if not level:
            break
    return count


_NULL_PATH = "/org/a11y/atspi/null"
MAX_CHILDREN = 1000  # children asked for by index of one node; a count past it is read no further


def read_children_by_index(known, root=None):
    """Reads the tree under ROOT (a pyatspi node; the program when None) as a reader that keeps
    what it read and asks for children one index at a time does (pyatspi's getChildAtIndex under
    a count it read before): for each node, a level at a time, its child count, and its children by
    index up to the count KNOWN holds for it from an earlier reading (a dict of path to count,
    updated here), then the ones past that up to the count just read. The program turns its event
    loop between those questions and between readings, so a child may be asked for by an index
    past the children the node has now (a scroll bar hidden with its page since it was counted):
    each such question must be answered with no child. A question about a node gone meanwhile
    is passed over. Returns how many nodes it read (0 while the program is not there)."""
    start = root or application()
    if start is None:
        return 0
    bus = start.app.bus_name if start.app is not None else None
    level, count, seen = [start.path], 1, {start.path}
    for _ in range(MAX_DEPTH + 1):
        counts, found = {}, {path: {} for path in level}

        def keep_count(path):
            return lambda value: counts.__setitem__(path, min(value or 0, MAX_CHILDREN))

        def keep_child(path, index):
            return lambda value: found[path].__setitem__(index, value[1] if value else _NULL_PATH)

        def child_at(path, index):
            return (bus, path, "org.a11y.atspi.Accessible", "GetChildAtIndex", GLib.Variant("(i)", (index,)),
                    keep_child(path, index))
        _ask_all([call for path in level for call in (
            [(bus, path, "org.freedesktop.DBus.Properties", "Get",
              GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "ChildCount")), keep_count(path))]
            + [child_at(path, i) for i in range(known.get(path, 0))])])
        _ask_all([child_at(path, i) for path in level for i in range(known.get(path, 0), counts.get(path, 0))])
        children = []
        for path in level:
            known[path] = counts.get(path, 0)
            for index in sorted(found[path]):
                child = found[path][index]
                if child != _NULL_PATH and child not in seen and count + len(children) < MAX_NODES:
                    seen.add(child)
                    children.append(child)
        count += len(children)
        level = children
        if not level:
            break
    for path in [path for path in known if path not in seen]:
        del known[path]
    return count


def _matches(node, name, roles, visible, except_roles):
    return (node.name == name and node.role is not None
            and (roles is None or node.role in roles) and node.role not in except_roles
            and (not visible or node.showing()))


def find_nodes(name, roles=None, root=None, visible=True, except_roles=()):
    """The nodes named NAME (of one of ROLES, none of EXCEPT_ROLES) under ROOT as read now,
    showing unless VISIBLE is false."""
    return [node for node in read_tree(root, name) if _matches(node, name, roles, visible, except_roles)]


def accessibles(nodes):
    """The pyatspi objects of NODES (of a reading), or None when the tree has changed since."""
    found = [node.accessible() for node in nodes]
    return None if None in found else found


def steadily(read, timeout=60.0):
    """READ()'s answer, empty or not, read again while it is None (the tree changed under it)."""
    return wait_for("a reading of the tree that holds still",
                    lambda: (lambda found: None if found is None else [found])(read()), timeout)[0]


def find_all(name, roles=None, root=None, visible=True, except_roles=()):
    """As find_nodes, as pyatspi objects; [] when the tree changed while they were read."""
    return accessibles(find_nodes(name, roles, root, visible, except_roles)) or []


def find(name, roles=None, root=None, visible=True, timeout=60.0, except_roles=()):
    """The first node named NAME (of one of ROLES, none of EXCEPT_ROLES) under ROOT (the program
    when None), showing unless VISIBLE is false, waiting for it up to TIMEOUT s."""
    return wait_for(f"'{name}'", lambda: next(iter(find_all(name, roles, root, visible, except_roles)), None), timeout)


def find_each(names, roles=None, root=None, visible=True, timeout=60.0, except_roles=()):
    """{name: first node so named} for every name in NAMES, as find does for one, from one reading
    of the tree per try."""
    def probe():
        nodes = read_tree(root, names)
        found = {}
        for name in names:
            node = next((n for n in nodes if _matches(n, name, roles, visible, except_roles)), None)
            found[name] = node.accessible() if node is not None else None
            if found[name] is None:
                return None
        return found

    def missing():
        nodes = read_tree(root, names)
        return ", ".join(repr(name) for name in names
                         if not any(_matches(n, name, roles, visible, except_roles) for n in nodes))
    return wait_for(missing, probe, timeout)


def gone(name, roles=None, root=None, timeout=60.0, except_roles=()):
    """Waits until no showing node named NAME (of one of ROLES) is under ROOT."""
    wait_for(f"'{name}' to go", lambda: not find_nodes(name, roles, root, True, except_roles), timeout)


def shown_dialog():
    """A dialog window of the program that shows (an open or a save panel), or None."""
    app = application()
    for i in range(app.childCount if app is not None else 0):
        window = app.getChildAtIndex(i)
        if window is not None and window.getRole() == pyatspi.ROLE_DIALOG and showing(window):
            return window
    return None


def name_field(panel):
    """The name field of PANEL, an open or a save panel (its editable text that has the focus), or
    None while it has none."""
    return next((n.accessible() for n in read_tree(panel) if n.role == pyatspi.ROLE_TEXT and n.showing()
                 and n.has(pyatspi.STATE_EDITABLE) and n.has(pyatspi.STATE_FOCUSED)), None)


# Acting on nodes -------------------------------------------------------------------------------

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


def keys_at_once(*combos):
    """Presses and releases each key combination ("ctrl+i") in turn on the focused window, all sent
    to the X server in one write through XTest: they arrive back to back however busy the machine
    is, where a key tool started as a process may be held up between them."""
    import ctypes
    x11, xtst = ctypes.CDLL("libX11.so.6"), ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        fail("cannot open the display to send keys")
    modifiers = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}
    try:
        for combo in combos:
            codes = []
            for part in combo.split("+"):
                code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(modifiers.get(part, part).encode()))
                if not code:
                    fail(f"no key for '{part}'")
                codes.append(code)
            for code in codes:
                xtst.XTestFakeKeyEvent(display, code, 1, 0)
            for code in reversed(codes):
                xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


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
    """NODE (a pyatspi node, or a Node of a reading) by its name, role and states."""
    if isinstance(node, Node):
        states, role = node.states, node.role_name()
    else:
        states, role = node.getState().getStates(), node.getRoleName()
    return f"{node.name!r} role={role} states={','.join(sorted(pyatspi.stateToString(s) for s in states))}"


def log_has(path, text):
    """Whether the program's log at PATH has a line containing TEXT."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return any(text in line for line in f)
    except FileNotFoundError:
        return False


# Photographs -----------------------------------------------------------------------------------

_screen_file = None  # (path, mapping) of the frame-buffer file once opened


def _screen_pixels():
    """The virtual screen as the X server keeps it in its frame-buffer file (TOVALEN_SCREEN_FILE,
    set by on_virtual_screen), as (width, height, bytes per row, PIL's name for the pixels' layout,
    the mapped file, where the pixels start in it), or None without such a file or PIL. Reading the
    file costs no trip to the X server."""
    global _screen_file
    path = os.environ.get("TOVALEN_SCREEN_FILE")
    if Image is None or not path or not os.path.exists(path):
        return None
    if _screen_file is None or _screen_file[0] != path:
        with open(path, "rb") as f:
            _screen_file = (path, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ))
    mapped = _screen_file[1]
    (header_size, _, _, _, width, height, _, byte_order, _, _, _, bits_per_pixel, bytes_per_line, _,
     red, green, blue, _, _, colours) = struct.unpack(">20I", mapped[:80])
    start = header_size + 12 * colours
    if bits_per_pixel != 32 or start + bytes_per_line * height > len(mapped):
        return None
    layout = ["X"] * 4
    for letter, mask in (("R", red), ("G", green), ("B", blue)):
        byte = ((mask & -mask).bit_length() - 1) // 8
        layout[byte if byte_order == 0 else 3 - byte] = letter
    return width, height, bytes_per_line, "".join(layout), mapped, start


def _window_box(window, width, height):
    """WINDOW's rectangle on the screen, within it (the whole screen for "root")."""
    if window == "root":
        return 0, 0, width, height
    shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True).stdout
    box = dict(line.split("=", 1) for line in shell.split() if "=" in line)
    x, y = max(0, int(box["X"])), max(0, int(box["Y"]))
    return x, y, min(int(box["WIDTH"]), width - x), min(int(box["HEIGHT"]), height - y)


def _fingerprint(rows, x, w, width, row_bytes, h):
    """A checksum of the W pixels from X of each of the H rows in ROWS (a view of whole rows)."""
    if w == width:
        return zlib.crc32(rows)
    value = 0
    for row in range(h):
        value = zlib.crc32(rows[row * row_bytes + x * 4:row * row_bytes + (x + w) * 4], value)
    return value


def _photograph_from_screen_file(path, window, timeout):
    """As screenshot, from the frame-buffer file; False without one."""
    previous = None
    end = time.time() + timeout
    while True:
        screen = _screen_pixels()
        if screen is None:
            return False
        width, height, row_bytes, layout, mapped, start = screen
        x, y, w, h = _window_box(window, width, height)
        rows = memoryview(mapped)[start + y * row_bytes:start + (y + h) * row_bytes]
        current = _fingerprint(rows, x, w, width, row_bytes, h)
        if current == previous or time.time() > end:
            picture = Image.frombuffer("RGB", (width, h), rows.tobytes(), "raw", layout, row_bytes, 1)
            if w != width:
                picture = picture.crop((x, 0, x + w, h))
            # Kept unless the screen changed while it was copied.
            if _fingerprint(rows, x, w, width, row_bytes, h) == current or time.time() > end:
                if current != previous:
                    note(f"{path}: still changing after {timeout:.0f} s")
                picture.save(path)
                rows.release()
                return True
        rows.release()
        previous = current
        time.sleep(0.1)


def screen_look():
    """What the whole screen shows now, to compare with a later look (see screen_changed)."""
    screen = _screen_pixels()
    if screen is not None:
        width, height, row_bytes, _, mapped, start = screen
        with memoryview(mapped)[start:start + height * row_bytes] as rows:
            return zlib.crc32(rows)
    return subprocess.run(["import", "-window", "root", "rgb:-"], capture_output=True, check=True).stdout


def screen_changed(what, before, timeout=60.0):
    """Waits until the screen shows something else than the look BEFORE (a menu that opened or
    closed, which the accessibility tree does not show) and holds still."""
    wait_for(what, lambda: screen_look() != before, timeout)
    looks = [None]

    def still():
        looks.append(screen_look())
        return looks[-1] == looks[-2]
    wait_for(f"the screen to hold still after {what}", still, timeout)


def screenshot(path, window="root", timeout=60.0):
    """Photographs WINDOW (an X window id, or "root") into PATH once the picture holds still: two
    shots in a row the same, so the slides, fades and first paints it shows are over. The shot is
    for people to look at; one that never holds still (a blinking caret) is kept as it is after
    TIMEOUT s, with a note. On a virtual screen of on_virtual_screen the shots are read from its
    frame-buffer file; elsewhere ImageMagick's import takes them."""
    if _photograph_from_screen_file(path, window, timeout):
        return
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
