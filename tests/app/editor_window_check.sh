#!/usr/bin/env bash
# Starts the real program on a virtual X screen with accessibility on, with a recovery file left
# by an earlier run, once at a device pixel ratio of 1 and once at 2, and drives the editor
# window through its accessibility tree (editor_window_atspi.py): the recovery prompt (answered
# "Recover Project" in the first run and "Discard" in the second, with an edit made while it
# waits that must not reach the recovery file), the composition-error banner, two quick Ctrl+I
# that must open one panel, the inspector and Close Project with its confirmation. Screenshots and
# the accessibility notes stay in OUTDIR.
# Usage: editor_window_check.sh PROGRAM DRIVER OUTDIR
set -euo pipefail
program=$1
driver=$2
outdir=$3
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-editor-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A one-clip project, saved by the headless driver: the recovery file of the "earlier run".
mkdir -p "$work/media" "$work/driver-home"
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac "$work/media/clip.mp4"
printf 'import %s\nidle\nsave %s\n' "$work/media/clip.mp4" "$work/media/recovered.nolt" >"$work/make-project.txt"
run_driver_script "$driver" "$work/make-project.txt" "$work"

# A session of the same clip: opening it while the prompt waits is an edit.
write_one_clip_session "$work/media/take.noltmeta" EDITOR clip.mp4 2
session_url=$(session_link "$work/media/take.noltmeta")
broken_url=$(session_link "$work/media/missing.noltmeta")

for run in "1x 1 1600x1000 recover" "2x 2 3200x2000 discard"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3 answer=$4
  home="$work/home-$suffix"
  make_private_homes "$home"
  recovery="$home/data/Tovalen/TovalenCache/Recovery.nolt"
  mkdir -p "$(dirname "$recovery")"
  cp "$work/media/recovered.nolt" "$recovery"
  log="$outdir/editor-program-$suffix.log"
  if ! on_virtual_screen "$screen" "$log" "$here/beside_program.sh" "$home" "$scale" "$log" "$program" \
      "$atspi_python" "$here/editor_window_atspi.py" "$program" "$outdir" "$suffix" "$scale" "$answer" \
      "$session_url" "$broken_url" "$recovery" "$work/media/recovered.nolt" "$log"; then
    echo "--- program log ($suffix):" >&2
    cat "$log" >&2
    exit 1
  fi
  echo "$suffix: recovery prompt answered '$answer'; screenshots in $outdir"
done
