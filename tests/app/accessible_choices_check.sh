#!/usr/bin/env bash
# Starts the program's windows (the host: the program as it is, plus a socket the sweep reads the
# model through) on a virtual X screen with accessibility on, over a recovery file holding a clip
# of every kind, and runs the sweep (accessible_choices_atspi.py): every checkable control and
# option pill of the editor (each kind of clip selected), the inspector's cards, the popovers, the
# clip menu and the sheets is acted on through its accessible action, once, and the model read back.
# Screenshots, the accessibility notes and the list of controls with their results stay in OUTDIR.
# Usage: accessible_choices_check.sh HOST DRIVER OUTDIR
set -euo pipefail
host=$1
driver=$2
outdir=$3
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-choices-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A video clip with its sound, two pictures one after the other on a lane, a title, an arrow, an
# emoji, a drawing and a snow effect: a clip of every kind, saved by the headless driver and left as
# the recovery file of an earlier run. Only the clip's import runs on after its command and is waited
# for ("idle"); an "idle" after the other edits would wait out the auto-save's pause, which the saved
# file does not need.
mkdir -p "$work/media"
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a aac "$work/media/clip.mp4"
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc=size=640x360:rate=1" -frames:v 1 "$work/media/slide-a.png"
ffmpeg -y -v error -nostdin -f lavfi -i "color=c=0x336699:size=640x360" -frames:v 1 "$work/media/slide-b.png"
cat >"$work/make-project.txt" <<SCRIPT
import $work/media/clip.mp4
idle
import-slideshow $work/media/slide-a.png $work/media/slide-b.png
add-text "Opening title" 0 3
add-shape arrow 0
add-emoji 😀 None 0 3
add-drawing-layer 0
add-effect Snow 0 3
save $work/media/choices.nolt
SCRIPT
run_driver_script "$driver" "$work/make-project.txt" "$work"

home="$work/home"
make_private_homes "$home"
recovery="$home/data/Tovalen/TovalenCache/Recovery.nolt"
mkdir -p "$(dirname "$recovery")"
cp "$work/media/choices.nolt" "$recovery"
log="$outdir/choices-program.log"
export TOVALEN_SWEEP_SOCKET="$work/sweep.sock"
if ! on_virtual_screen 1600x1000 "$log" "$here/beside_program.sh" "$home" 1 "$log" "$host" \
    "$atspi_python" "$here/accessible_choices_atspi.py" "$outdir" "$TOVALEN_SWEEP_SOCKET"; then
  echo "--- program log:" >&2
  cat "$log" >&2
  cat "$outdir/choices-accessibility.txt" >&2 || true
  exit 1
fi
echo "every choice acted once through its accessible action; the list in $outdir/choices-accessibility.txt"
