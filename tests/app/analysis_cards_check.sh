#!/usr/bin/env bash
# Runs the inspector's analysis cards in the real program with the real services, on a virtual X
# screen with accessibility on (analysis_cards_atspi.py): speech said by eSpeak NG in US English
# becomes caption clips on one new lane, "Generate Voice" adds a clip whose file ffprobe reads at
# the text's start, and tracking a textured square that moves right gives keyframes that follow
# it. Screenshots and the accessibility notes stay in OUTDIR.
# Usage: analysis_cards_check.sh PROGRAM DRIVER OUTDIR
set -euo pipefail
program=$1
driver=$2
outdir=$3
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg ffprobe espeak-ng python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-analysis-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/media" "$work/driver-home"

# A square of test pattern, 32 x 24, starting in the middle of a 320 x 240 picture (under the
# tracking box the program starts with) and moving right 40 pixels a second for 3 s. At a standard
# frame rate, so the program tracks the file's own 75 pictures (an odd rate would have it track a
# 60 fps copy, over twice as many).
ffmpeg -y -v error -nostdin -f lavfi -i "color=c=0x202020:s=320x240:r=25:d=3" \
  -f lavfi -i "testsrc=size=32x24:rate=25:duration=3" \
  -filter_complex "[0][1]overlay=x='144+t*40':y=108:eof_action=pass" -c:v libx264 -pix_fmt yuv420p \
  "$work/media/square.mp4"
# Speech said by eSpeak NG in US English under a picture.
espeak-ng -v en-us -s 150 -w "$work/media/speech.wav" \
  "hello world. this is a test of the captions. thank you very much for watching."
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=320x240:rate=25" -i "$work/media/speech.wav" -shortest \
  -c:v libx264 -pix_fmt yuv420p -c:a aac "$work/media/speech.mp4"

# The project: the square at 0 (under the playhead), a title on the lane above it, the speech
# after the square (the lanes the timeline shows without scrolling); saved by the headless driver
# and left as the recovery file of an earlier run.
printf 'import %s\nidle\nadd-text "Hello there" 1 2\nidle\nimport %s\nidle\nsave %s\n' \
  "$work/media/square.mp4" "$work/media/speech.mp4" "$work/media/cards.nolt" >"$work/make-project.txt"
run_driver_script "$driver" "$work/make-project.txt" "$work"

home="$work/home"
make_private_homes "$home"
recovery="$home/data/Tovalen/TovalenCache/Recovery.nolt"
mkdir -p "$(dirname "$recovery")"
cp "$work/media/cards.nolt" "$recovery"
log="$outdir/analysis-program.log"
if ! on_virtual_screen 1600x1000 "$log" "$here/beside_program.sh" "$home" 1 "$log" "$program" \
    "$atspi_python" "$here/analysis_cards_atspi.py" "$outdir" "$recovery" "$log"; then
  echo "--- program log:" >&2
  cat "$log" >&2
  exit 1
fi
echo "captions, voice and tracking done; screenshots in $outdir"
