#!/usr/bin/env bash
# Shows the timeline panel (timeline_showcase) on a virtual X screen with accessibility on and a
# private session bus, at device pixel ratios 1 and 2; an AT-SPI client (timeline_atspi.py) finds
# the panel, its lanes with their clips, the ruler with its markers, the playhead and the toolbar
# by name, sets the zoom slider through its value, and photographs the window. The screenshots
# and the accessibility notes stay in OUTDIR.
# Usage: timeline_check.sh PROGRAM OUTDIR
set -euo pipefail
here=$(dirname "$0")
exec "$here/../../app/showcase_check.sh" "$1" "$here/timeline_atspi.py" "$2" 1400x600 2800x1200
