#!/bin/bash
# The image-generator window on a virtual X screen: the end-to-end window test (download from the
# local hub, load, generate, save) runs there on the real platform plugin and photographs the
# screen after the generation. The screenshot stays in OUTDIR for people to look at.
# Usage: image_generator_window_check.sh WINDOW_TEST_PROGRAM OUTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session
program=$1
outdir=$2
mkdir -p "$outdir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
make_private_homes "$work"
export XDG_RUNTIME_DIR="$work/runtime" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
export QT_QPA_PLATFORM=xcb TOVALEN_GENERATOR_SCREENSHOT="$outdir/image-generator-window.png"
rm -f "$TOVALEN_GENERATOR_SCREENSHOT"
on_virtual_screen 1280x800 "$work/program.log" sh -c '"$1" > "$2" 2>&1' check "$program" "$work/program.log" \
  || { cat "$work/program.log" >&2; echo "FAIL: the window test failed on the virtual screen" >&2; exit 1; }
[ -s "$TOVALEN_GENERATOR_SCREENSHOT" ] || { echo "FAIL: no screenshot" >&2; exit 1; }
echo "screenshot in $TOVALEN_GENERATOR_SCREENSHOT"
