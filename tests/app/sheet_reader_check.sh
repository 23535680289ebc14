#!/usr/bin/env bash
# Runs one of the program's sheets (story, image or export) through all its steps on a virtual X
# screen with accessibility on, through the accessibility tree (sheet_run_atspi.py), while a second
# client walks the whole tree every 0.3 s, reads what each event names and asks for children one at
# a time by index under the counts it read the walk before, as a screen reader does
# (tree_walker_atspi.py). The widgets each step replaces come and go under the walk: the program
# must live through it, with no sanitizer report in its log. The hosted services answer through a
# Gemini stand-in on a loopback port (gemini_stand_in.py); every other service's host is a port
# where nobody listens. GUARD (accessibility_guard.cpp), preloaded into the program, stops it with
# its stacks once Qt's accessibility layer is handed anything that is no live object. RUNS runs in a row
# (1 unless given), each a new start of the program. The accessibility notes and the program's log
# stay in OUTDIR.
# Usage: sheet_reader_check.sh PROGRAM SHEET OUTDIR GUARD [RUNS]
set -euo pipefail
sheet=$2
outdir=$3
guard=$4
runs=${5:-1}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-reader-XXXXXX")
stand_in=""
trap '[ -n "$stand_in" ] && kill "$stand_in" 2>/dev/null; rm -rf "$work"' EXIT

# The program with the guard, as one command: the second start of the export run takes it too.
program="$work/program-with-guard"
cat >"$program" <<WRAP
#!/bin/sh
LD_PRELOAD='$guard'\${LD_PRELOAD:+:\$LD_PRELOAD} exec '$1' "\$@"
WRAP
chmod +x "$program"

python3 "$here/gemini_stand_in.py" "$work/gemini-port" &
stand_in=$!
poll_until 60 test -s "$work/gemini-port" || { echo "FAIL: the Gemini stand-in did not start" >&2; exit 1; }
gemini="http://127.0.0.1:$(cat "$work/gemini-port")"

args=()
case "$sheet" in
  story)
    printf '1\n00:00:00,000 --> 00:00:02,000\nMara walks to the harbour.\n\n2\n00:00:02,000 --> 00:00:04,000\nTom waves from the boat.\n\n3\n00:00:04,000 --> 00:00:06,000\nThey sail out at dawn.\n' \
      >"$work/transcript.srt"
    args=("$work/transcript.srt")
    ;;
  image) ;;
  export)
    mkdir -p "$work/rec"
    ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=320x180:rate=30:duration=2" \
      -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
      -c:a pcm_s16le "$work/rec/clip.mov"
    write_one_clip_session "$work/rec/take.noltmeta" READER clip.mov 2
    args=("$program" "$(session_link "$work/rec/take.noltmeta")" "$work/exported.mp4")
    ;;
  *) echo "FAIL: no sheet '$sheet'" >&2; exit 1 ;;
esac

for run in $(seq 1 "$runs"); do
  home="$work/home-$run"
  make_private_homes "$home"
  mkdir -p "$home/config/Tovalen"
  {
    echo "[hosts]"
    echo "gemini=$gemini"
    for key in deepInfra modelHub replicate siliconFlowChina siliconFlowIntl youtubeApi youtubeAuth youtubeToken \
        youtubeUpload; do
      echo "$key=http://127.0.0.1:9"
    done
  } >"$home/config/Tovalen/Tovalen.conf"
  rm -f "$work/exported.mp4"
  log="$outdir/$sheet-run-program.log"
  if ! on_virtual_screen 1600x1000 "$log" "$here/beside_program.sh" "$home" 1 "$log" "$program" \
      "$atspi_python" "$here/sheet_run_atspi.py" "$sheet" "$outdir" "$log" ${args[@]+"${args[@]}"}; then
    echo "--- program log (run $run of $runs):" >&2
    cat "$log" >&2
    cat "$outdir/$sheet-run-accessibility.txt" >&2 || true
    exit 1
  fi
  if grep -q -e "ERROR: AddressSanitizer" -e "runtime error:" -e "ERROR: LeakSanitizer" -e "ERROR: accessibility-guard" \
      "$log"; then
    cat "$log" >&2
    echo "FAIL: a sanitizer report in the program's log (run $run of $runs)" >&2
    exit 1
  fi
  echo "run $run of $runs: $(tail -n 2 "$outdir/$sheet-run-accessibility.txt" | head -n 1 | sed 's/^ *[0-9.]*  //')"
done
