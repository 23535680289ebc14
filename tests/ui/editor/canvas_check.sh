#!/usr/bin/env bash
# Shows the preview canvas (canvas_showcase) on a virtual X screen at device pixel ratios 1 and 2
# and photographs it; the screenshots stay in OUTDIR.
# Usage: canvas_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/../../app/check_support.sh"
require_tools xvfb-run dbus-run-session
mkdir -p "$outdir"
for scale in 1 2; do
  log="$outdir/canvas-showcase-${scale}x.log"
  # In a D-Bus session of its own: Qt's accessibility looks for the session bus, and libdbus keeps
  # what it allocated for a bus that is missing.
  if ! (unset QT_QPA_PLATFORM
        export QT_SCALE_FACTOR=$scale
        on_virtual_screen 2200x1300 "$log" "$program" "$outdir" >"$log" 2>&1); then
    cat "$log" >&2
    exit 1
  fi
  cat "$log"
done
