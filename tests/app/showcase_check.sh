#!/usr/bin/env bash
# Shows a showcase PROGRAM (one panel over a sample project) on a virtual X screen with
# accessibility on and a private session bus, at device pixel ratios 1 and 2 (screens SCREEN1 and
# SCREEN2), and runs the AT-SPI CLIENT beside it (CLIENT OUTDIR SUFFIX SCALE), which finds the
# panel's names and photographs it. The screenshots and the accessibility notes stay in OUTDIR.
# Usage: showcase_check.sh PROGRAM CLIENT OUTDIR SCREEN1 SCREEN2
set -euo pipefail
program=$1
client=$2
outdir=$3
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-showcase-XXXXXX")
trap 'rm -rf "$work"' EXIT

for run in "1x 1 $4" "2x 2 $5"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3
  home="$work/home-$suffix"
  make_private_homes "$home"
  log="$outdir/showcase-$suffix.log"
  if ! on_virtual_screen "$screen" "$log" "$here/beside_program.sh" "$home" "$scale" "$log" "$program" \
      "$atspi_python" "$client" "$outdir" "$suffix" "$scale"; then
    echo "--- showcase log ($suffix):" >&2
    cat "$log" >&2
    cat "$outdir/accessibility-$suffix.txt" >&2 || true
    exit 1
  fi
  echo "$suffix: names found; screenshots in $outdir"
done
