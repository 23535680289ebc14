#!/usr/bin/env bash
# Starts the real program on a virtual X screen with a "tovalen://open-session" link to a
# hand-made session of three recorded clips, then hands the same link to it from a second start.
# Each time, the recovery file the program writes 3 s after the assembly must hold the assembled
# timeline; it is read back with the headless driver.
set -euo pipefail
program=$1
driver=$2
. "$(dirname "$0")/check_support.sh"
require_tools xvfb-run ffmpeg ffprobe python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-session-XXXXXX")
trap 'rm -rf "$work"' EXIT
make_private_homes "$work"
mkdir -p "$work/rec" "$work/reader"

# The recordings: 1 s at 25 fps with one sound track; 2 s at 29.97 fps with application sound and
# microphone; 1.5 s at 60 fps with one sound track.
record() {  # OUTPUT SECONDS RATE AUDIOTRACKS
  local args=(-f lavfi -i "testsrc2=size=64x48:rate=$3:duration=$2") maps=(-map 0:v) i
  for i in $(seq 1 "$4"); do
    args+=(-f lavfi -i "sine=frequency=$((440 * i)):sample_rate=48000:duration=$2")
    maps+=(-map "$i:a")
  done
  ffmpeg -y -v error -nostdin "${args[@]}" "${maps[@]}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a pcm_s16le "$1"
}
record "$work/rec/one.mov" 1 25 1
record "$work/rec/dual.mov" 2 30000/1001 2
record "$work/rec/other.mov" 1.5 60 1

manifest="$work/rec/my session.noltmeta"
python3 - "$work/rec" "$manifest" <<'PY'
import json, sys, pathlib
rec, out = sys.argv[1], sys.argv[2]
clip = lambda url, mode, dual, markers: {"url": url, "recordedAt": "", "durationSeconds": 60, "captureMode": mode,
                                         "hasDualTrackAudio": dual, "markers": markers}
dual = clip("dual.mov", "nolt", True, [{"time": 1, "type": "bug", "label": "crash"}])
dual["micAudioTrackIndex"] = 1
clips = [dual,
         clip(rec + "/one.mov", "standard", False, [{"time": 0.5, "type": "chapter"}]),
         clip(pathlib.Path(rec, "other.mov").as_uri(), "screen", False, [])]
pathlib.Path(out).write_text(json.dumps({"schemaVersion": 1, "id": "CHECK", "createdAt": "", "appVersion": "1",
                                          "clips": clips}))
PY
url=$(session_link "$manifest")

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 work=$2 url=$3
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM
recovery=$work/data/Tovalen/TovalenCache/Recovery.nolt
ready="✅ Assembler: Session ready — 3 clip(s), 3 marker(s)"
fail() { echo "FAIL: $*" >&2; echo "--- program log:" >&2; cat "$work/program.log" >&2; kill "$pid" 2>/dev/null; exit 1; }
# Waits (at most 240 s: a sanitizer build on a busy machine starts slowly) until the program has
# logged READY COUNT times and its recovery file holds
# the whole session (an auto-save may have caught a part of it first and is then written again),
# from another opening than the tracks of NOTFROM; copies that file to COPY.
await_session() {  # COUNT COPY [NOTFROM]
  local _
  for _ in $(seq 1 2400); do
    if [ "$(grep -cxF "$ready" "$work/program.log")" -ge "$1" ] && [ -f "$recovery" ]; then
      cp "$recovery" "$2"
      python3 - "$2" "${3:-}" <<'PY' && return 0
import json, sys
ids = lambda path: {t["id"] for t in json.load(open(path))["tracks"]}
mine = ids(sys.argv[1])
sys.exit(0 if len(mine) == 7 and not (sys.argv[2] and mine & ids(sys.argv[2])) else 1)
PY
    fi
    kill -0 "$pid" 2>/dev/null || fail "the program ended"
    sleep 0.1
  done
  fail "no assembled session in the recovery file (#$1)"
}

"$program" "$url" 2>"$work/program.log" &
pid=$!
await_session 1 "$work/first.nolt"
rm -f "$recovery"
status=0
timeout 120 "$program" "$url" 2>"$work/second.log" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log" >&2; fail "the second start exited with $status"; }
await_session 2 "$work/second.nolt" "$work/first.nolt"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
grep -qxF "🚀 App received URL: $url" "$work/program.log" || { echo "FAIL: the URL was not logged" >&2; exit 1; }
exit 0
INSIDE
chmod +x "$work/inside.sh"
on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work" "$url"

grep -qxF "✅ App: Opening session manifest at $manifest" "$work/program.log" || { echo "FAIL: no opening line" >&2; exit 1; }

# Each recovery file as the driver reads it back, checked against the clips' own lengths.
one=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$work/rec/one.mov" | sort -g | tail -1)
dual=$(ffprobe -v error -show_entries stream=duration -of csv=p=0 "$work/rec/dual.mov" | sort -g | tail -1)
for copy in first second; do
  printf 'open %s\nstate\n' "$work/$copy.nolt" >"$work/reader/$copy.txt"
  XDG_DATA_HOME=$work/reader XDG_CACHE_HOME=$work/reader QT_QPA_PLATFORM=offscreen \
    "$driver" "$work/reader/$copy.txt" >"$work/reader/$copy.json" 2>"$work/reader/$copy.log" ||
    { cat "$work/reader/$copy.log" >&2; echo "FAIL: the driver could not read the $copy recovery file" >&2; exit 1; }
done
python3 - "$work" "$one" "$dual" <<'PY'
import json, pathlib, sys
work, one, dual = pathlib.Path(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
def fail(text):
    sys.exit("FAIL: " + text)
ids = []
for copy in ("first", "second"):
    state = json.loads((work / "reader" / (copy + ".json")).read_text().splitlines()[-1])
    tracks = state["tracks"]
    files = [pathlib.Path(t["sourceURL"]).name for t in tracks]
    if files != ["one.mov"] * 2 + ["dual.mov"] * 3 + ["other.mov"] * 2:
        fail(f"{copy}: tracks in the wrong order: {files}")
    if [t["layerIndex"] for t in tracks] != [0, 1, 0, 1, 2, 0, 1]:
        fail(f"{copy}: wrong lanes")
    if [t["isAudioOnly"] for t in tracks] != [False, True, False, True, True, False, True]:
        fail(f"{copy}: wrong audio flags")
    for v, a in ((0, 1), (2, 3), (5, 6)):
        if tracks[v].get("linkedTrackID") != tracks[a]["id"] or tracks[a].get("linkedTrackID") != tracks[v]["id"]:
            fail(f"{copy}: track {v} and {a} are not linked")
    if "linkedTrackID" in tracks[4]:
        fail(f"{copy}: the microphone track has a partner")
    starts = [0, 0, one, one, one, one + dual, one + dual]
    if any(abs(t["startTimeInTimeline"] - s) > 0.002 for t, s in zip(tracks, starts)):
        fail(f"{copy}: clips not back to back: {[t['startTimeInTimeline'] for t in tracks]}")
    if state["projectFPS"] != 25:
        fail(f"{copy}: frame rate {state['projectFPS']}, not the first placed clip's 25")
    ids.append([t["id"] for t in tracks])
if set(ids[0]) & set(ids[1]):
    fail("the second recovery file is not from the second opening")
print("session assembled from the link and from a second start: 7 tracks each")
PY
