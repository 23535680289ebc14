#!/usr/bin/env bash
# Starts the real program on a virtual X screen with accessibility on and a private session bus,
# once at a device pixel ratio of 1 and once at 2, and drives it through its accessibility tree
# (shell_atspi.py): the menus, the empty timeline's import button, the help window, the about
# sheet and the export sheet are found by name and photographed (the export button also with the
# focus ring), Space must close neither sheet, keys typed while the export sheet is up must not
# reach the editor behind it, and a recording session handed over by a second
# start is rendered from the export sheet. The render cannot differ by the pixel
# ratio: it is made in the first run only, and the second photographs the sheet it starts from.
# The screenshots and the accessibility notes stay in OUTDIR; the exported file is checked with
# ffprobe.
# Usage: shell_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg ffprobe python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-shell-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/rec"
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a pcm_s16le "$work/rec/clip.mov"
write_one_clip_session "$work/rec/take.noltmeta" SHELL clip.mov 2
url=$(session_link "$work/rec/take.noltmeta")

for run in "1x 1 1600x1000 render" "2x 2 3200x2000 -"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3
  home="$work/home-$suffix"
  make_private_homes "$home"
  exported=""
  [ "$4" = render ] && exported="$work/exported-$suffix.mp4"
  log="$outdir/program-$suffix.log"
  if ! on_virtual_screen "$screen" "$log" "$here/beside_program.sh" "$home" "$scale" "$log" "$program" \
      "$atspi_python" "$here/shell_atspi.py" "$program" "$outdir" "$suffix" "$scale" "$url" "$exported"; then
    echo "--- program log ($suffix):" >&2
    cat "$log" >&2
    exit 1
  fi
  if [ -z "$exported" ]; then
    echo "$suffix: screenshots in $outdir"
    continue
  fi
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$exported")
  python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if 1.8 < d < 2.3 else 1)" "$duration" ||
    { echo "FAIL: the exported file lasts $duration s, not 2 s" >&2; exit 1; }
  echo "$suffix: exported $duration s; screenshots in $outdir"
done
