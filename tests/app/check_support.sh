# Shared by the process checks (sourced): the tools a check needs, private XDG folders, and the
# wait for a state.

# Fails the check unless every named tool is on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
  done
}

# Runs COMMAND... every tenth of a second until it succeeds; returns 1 once LIMIT seconds have
# passed without. Checks wait for the state they are after this way, never for a fixed time, so a
# busy machine only makes them slower: LIMIT is generous.
poll_until() {
  local limit=$1 end
  shift
  end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

# Makes runtime, data, cache and config folders inside WORK (the runtime folder private, as the
# single-instance channel wants it).
make_private_homes() {
  mkdir -p "$1/runtime" "$1/data" "$1/cache" "$1/config"
  chmod 700 "$1/runtime"
}

# Sets atspi_python to a Python that has the AT-SPI bindings (Debian's own, whatever python3 comes
# first on the PATH), or fails the check.
find_atspi_python() {
  atspi_python=""
  local candidate
  for candidate in /usr/bin/python3 python3; do
    if "$candidate" -c 'import pyatspi' 2>/dev/null; then atspi_python=$candidate; return; fi
  done
  echo "FAIL: python3-pyatspi is missing (scripts/setup installs it)" >&2
  exit 1
}

# Runs COMMAND... on a new virtual screen of SCREEN (WxH) inside a private D-Bus session. Checks
# run side by side: two virtual screens started at the same moment may pick the same display
# number, and the loser's program cannot connect; only that case (seen in the program's log LOG)
# is tried again, up to three times in all. The screen's pixels are kept in a file the command
# finds in TOVALEN_SCREEN_FILE, so photographs read them without asking the X server (which takes
# seconds for a large screen on a busy machine); the pointer is not drawn into them. Returns the command's status.
on_virtual_screen() {
  local screen=$1 log=$2 attempt status frames shm=/dev/shm
  shift 2
  [ -d "$shm" ] && [ -w "$shm" ] || shm=${TMPDIR:-/tmp}
  frames=$(mktemp -d "$shm/tovalen-screen-XXXXXX")
  for attempt in 1 2 3; do
    status=0
    TOVALEN_SCREEN_FILE="$frames/Xvfb_screen0" xvfb-run -a -s "-screen 0 ${screen}x24 -fbdir $frames -nocursor" \
      dbus-run-session -- "$@" || status=$?
    [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] && grep -q "could not connect to display" "$log" 2>/dev/null ||
      break
  done
  rm -rf "$frames"
  return $status
}

# Runs the window test PROGRAM (with ARGS) on a virtual screen with the real platform plugin and
# private XDG folders, telling it through the environment variable VAR to photograph the screen
# into OUTDIR/FILE; fails the check, showing the program's output, when the test fails or leaves
# no photograph. Usage: photograph_window_test PROGRAM OUTDIR VAR FILE [ARGS...]
photograph_window_test() {
  local program=$1 outdir=$2 var=$3 file=$4 work status=0
  shift 4
  require_tools xvfb-run dbus-run-session
  mkdir -p "$outdir"
  work=$(mktemp -d)
  make_private_homes "$work"
  local shot="$outdir/$file"
  rm -f "$shot"
  (
    export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
      XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=xcb "$var=$shot"
    on_virtual_screen 1280x800 "$work/program.log" sh -c 'log=$1; shift; "$@" > "$log" 2>&1' check \
      "$work/program.log" "$program" "$@"
  ) || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$work/program.log" >&2
    rm -rf "$work"
    echo "FAIL: the window test failed on the virtual screen" >&2
    return 1
  fi
  rm -rf "$work"
  [ -s "$shot" ] || { echo "FAIL: no screenshot" >&2; return 1; }
  echo "screenshot in $shot"
}

# Writes MANIFEST: a recording session with id ID of one clip, the file CLIP beside it (a name
# relative to the manifest's folder), SECONDS long.
write_one_clip_session() {
  python3 - "$@" <<'PY'
import json, sys, pathlib
manifest, session_id, url, seconds = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
clip = {"url": url, "recordedAt": "", "durationSeconds": seconds, "captureMode": "standard",
        "hasDualTrackAudio": False, "markers": []}
pathlib.Path(manifest).write_text(json.dumps({"schemaVersion": 1, "id": session_id, "createdAt": "",
                                              "appVersion": "1", "clips": [clip]}))
PY
}

# Prints the link that opens the recording session MANIFEST.
session_link() {
  printf 'tovalen://open-session?path=%s\n' \
    "$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$1")"
}

# Runs the headless DRIVER on the script SCRIPT with private XDG folders under WORK/driver-home,
# its output in WORK/make-project.log; fails the check, showing that log, when the driver fails.
run_driver_script() {
  local driver=$1 script=$2 work=$3
  make_private_homes "$work/driver-home"
  XDG_RUNTIME_DIR=$work/driver-home/runtime XDG_DATA_HOME=$work/driver-home/data XDG_CACHE_HOME=$work/driver-home/cache \
    XDG_CONFIG_HOME=$work/driver-home/config "$driver" "$script" >"$work/make-project.log" 2>&1 ||
    { cat "$work/make-project.log" >&2; echo "FAIL: the driver could not save the project" >&2; exit 1; }
}
