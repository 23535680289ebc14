#!/usr/bin/env bash
# Shows the timeline panel (timeline_showcase) on a virtual X screen with accessibility on and a
# private session bus, at device pixel ratios 1 and 2; an AT-SPI client (timeline_atspi.py) finds
# the panel, its lanes with their clips, the ruler with its markers, the playhead and the toolbar
# by name, sets the zoom slider through its value, and photographs the window. The screenshots
# and the accessibility notes stay in OUTDIR.
# Usage: timeline_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/../../app/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-timeline-XXXXXX")
trap 'rm -rf "$work"' EXIT

for run in "1x 1 1400x600" "2x 2 2800x1200"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3
  home="$work/home-$suffix"
  make_private_homes "$home"
  log="$outdir/showcase-$suffix.log"
  if ! on_virtual_screen "$screen" "$log" "$here/../../app/beside_program.sh" "$home" "$scale" "$log" "$program" \
      "$atspi_python" "$here/timeline_atspi.py" "$outdir" "$suffix" "$scale"; then
    echo "--- showcase log ($suffix):" >&2
    cat "$log" >&2
    cat "$outdir/accessibility-$suffix.txt" >&2 || true
    exit 1
  fi
  echo "$suffix: names found; screenshots in $outdir"
done
