#!/usr/bin/env bash
# Shows a showcase program (the preview canvas's, canvas_showcase, unless told) on a virtual X
# screen at device pixel ratios 1 and 2; it photographs itself and the screenshots stay in OUTDIR.
# Usage: canvas_check.sh PROGRAM OUTDIR [NAME [SCREEN]]   (logs NAME-<ratio>x.log, screen WxH)
set -euo pipefail
program=$1
outdir=$2
name=${3:-canvas-showcase}
screen=${4:-2200x1300}
here=$(dirname "$0")
. "$here/../../app/check_support.sh"
require_tools xvfb-run dbus-run-session
mkdir -p "$outdir"
for scale in 1 2; do
  log="$outdir/${name}-${scale}x.log"
  # In a D-Bus session of its own: Qt's accessibility looks for the session bus, and libdbus keeps
  # what it allocated for a bus that is missing.
  if ! (unset QT_QPA_PLATFORM
        export QT_SCALE_FACTOR=$scale
        on_virtual_screen "$screen" "$log" "$program" "$outdir" >"$log" 2>&1); then
    cat "$log" >&2
    exit 1
  fi
  cat "$log"
done
