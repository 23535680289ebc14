#!/usr/bin/env bash
# Makes a 10 s H.264 clip whose key frames are 250 pictures apart and scrubs it with the timecode
# field in a real window on a virtual X screen (timecode_scrub_showcase); the screenshot stays in
# OUTDIR.
# Usage: timecode_scrub_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/../../app/check_support.sh"
require_tools xvfb-run dbus-run-session ffmpeg
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-scrub-XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=10" -c:v libx264 -preset ultrafast \
  -g 250 -keyint_min 250 -sc_threshold 0 -pix_fmt yuv420p "$work/clip.mp4"
# Its pictures at 2, 4, 6, 6.9 and 7 s, decoded by the ffmpeg program.
for n in 60 120 180 207 210; do
  ffmpeg -y -v error -nostdin -i "$work/clip.mp4" -vf "select=eq(n\\,$n)" -frames:v 1 "$work/frame-$n.png"
done
log="$outdir/timecode-scrub.log"
# In a D-Bus session of its own (Qt's accessibility looks for the session bus), with homes of its
# own.
if ! (unset QT_QPA_PLATFORM
      export HOME="$work" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
      on_virtual_screen 1600x1000 "$log" "$program" "$work/clip.mp4" "$work" "$outdir" >"$log" 2>&1); then
  cat "$log" >&2
  exit 1
fi
grep -E '^(ok|FAIL)|showed|differs' "$log"
