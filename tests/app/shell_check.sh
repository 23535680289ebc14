#!/usr/bin/env bash
# Starts the real program on a virtual X screen with accessibility on and a private session bus,
# once at a device pixel ratio of 1 and once at 2, and drives it through its accessibility tree
# (shell_atspi.py): the menus, the empty timeline's import button, the help window, the about
# sheet and the export sheet are found by name and photographed, and a recording session handed
# over by a second start is rendered from the export sheet. The screenshots and the accessibility
# notes stay in OUTDIR; the exported files are checked with ffprobe.
# Usage: shell_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool ffmpeg ffprobe python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-shell-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/rec"
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a pcm_s16le "$work/rec/clip.mov"
python3 - "$work/rec/take.noltmeta" <<'PY'
import json, sys, pathlib
clip = {"url": "clip.mov", "recordedAt": "", "durationSeconds": 2, "captureMode": "standard",
        "hasDualTrackAudio": False, "markers": []}
pathlib.Path(sys.argv[1]).write_text(json.dumps({"schemaVersion": 1, "id": "SHELL", "createdAt": "", "appVersion": "1",
                                                 "clips": [clip]}))
PY
url="tovalen://open-session?path=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$work/rec/take.noltmeta")"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 home=$2 outdir=$3 suffix=$4 scale=$5 url=$6 exported=$7 driver=$8 python=$9
export XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export TOVALEN_SILENT_AUDIO=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR=$scale QT_ACCESSIBILITY=1
unset QT_QPA_PLATFORM
"$program" 2>"$outdir/program-$suffix.log" &
pid=$!
"$python" "$driver" "$program" "$outdir" "$suffix" "$scale" "$url" "$exported"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
INSIDE
chmod +x "$work/inside.sh"

for run in "1x 1 1600x1000" "2x 2 3200x2000"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3
  home="$work/home-$suffix"
  make_private_homes "$home"
  exported="$work/exported-$suffix.mp4"
  if ! on_virtual_screen "$screen" "$outdir/program-$suffix.log" \
      "$work/inside.sh" "$program" "$home" "$outdir" "$suffix" "$scale" "$url" "$exported" "$here/shell_atspi.py" "$atspi_python"; then
    echo "--- program log ($suffix):" >&2
    cat "$outdir/program-$suffix.log" >&2
    exit 1
  fi
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$exported")
  python3 -c "import sys; d=float(sys.argv[1]); sys.exit(0 if 1.8 < d < 2.3 else 1)" "$duration" ||
    { echo "FAIL: the exported file lasts $duration s, not 2 s" >&2; exit 1; }
  echo "$suffix: exported $duration s; screenshots in $outdir"
done
