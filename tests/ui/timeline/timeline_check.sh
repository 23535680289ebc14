#!/usr/bin/env bash
# Shows the timeline panel (timeline_showcase) on a virtual X screen with accessibility on and a
# private session bus, at device pixel ratios 1 and 2; an AT-SPI client (timeline_atspi.py) finds
# the panel, its lanes with their clips, the ruler with its markers, the playhead and the toolbar
# by name, sets the zoom slider through its value, and photographs the window; at ratio 1 it also
# opens a clip menu, exports the picture lane through its menu (checked by hashes and the
# manifest) and opens the Shift Time card, photographing the menu and the card. The screenshots
# and the accessibility notes stay in OUTDIR.
# Usage: timeline_check.sh PROGRAM OUTDIR
set -euo pipefail
here=$(dirname "$0")
# The showcase's pictures and the folder its lane export writes into.
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-timeline-XXXXXX")
trap 'rm -rf "$work"' EXIT
export TOVALEN_SHOWCASE_IMAGES="$work/pictures" TOVALEN_SHOWCASE_EXPORT="$work/export"
mkdir -p "$TOVALEN_SHOWCASE_IMAGES" "$TOVALEN_SHOWCASE_EXPORT"
"$here/../../app/showcase_check.sh" "$1" "$here/timeline_atspi.py" "$2" 1400x600 2800x1200
