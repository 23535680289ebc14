#!/usr/bin/env bash
# Starts the real program on a virtual X screen with a "tovalen://open-session" link to a session
# of one recorded clip (moving test pattern, 4 s), presses Space to play it, and takes two
# screenshots half a second apart: the preview must show the clip's picture (not black, not the
# dark panel) and the picture must move. TOVALEN_KEEP_SCREENSHOT=PATH keeps the second shot.
set -euo pipefail
program=$1
. "$(dirname "$0")/check_support.sh"
require_tools xvfb-run import convert compare xwininfo xdotool ffmpeg python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-player-XXXXXX")
trap 'if [ -n "${TOVALEN_KEEP_SCREENSHOT:-}" ] && [ -f "$work/b.png" ]; then cp "$work/b.png" "$TOVALEN_KEEP_SCREENSHOT"; fi; rm -rf "$work"' EXIT
make_private_homes "$work"
mkdir -p "$work/rec"

ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=size=640x360:rate=30:duration=4" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
  -c:a pcm_s16le "$work/rec/clip.mov"
manifest="$work/rec/play.noltmeta"
write_one_clip_session "$manifest" PLAY clip.mov 4
url=$(session_link "$manifest")

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 work=$2 url=$3
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export TOVALEN_SILENT_AUDIO=1
unset QT_QPA_PLATFORM
"$program" "$url" 2>"$work/program.log" &
pid=$!
fail() { echo "FAIL: $*" >&2; echo "--- program log:" >&2; cat "$work/program.log" >&2; kill "$pid" 2>/dev/null; exit 1; }
for _ in $(seq 1 300); do
  grep -q "Session ready" "$work/program.log" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  sleep 0.1
done
grep -q "Session ready" "$work/program.log" || fail "the session did not open"
sleep 1.5  # the rebuild hands its item to the player, which shows the first frame
window=$(xdotool search --name '^Tovalen Video' | head -1)
[ -n "$window" ] || fail "no Tovalen window"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" space
sleep 1
import -window root "$work/a.png"
sleep 0.5
import -window root "$work/b.png"
kill -0 "$pid" 2>/dev/null || fail "the program ended while playing"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INSIDE
chmod +x "$work/inside.sh"

on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work" "$url"

[ -s "$work/a.png" ] && [ -s "$work/b.png" ] || { echo "FAIL: no screenshots" >&2; exit 1; }
# The preview fills the content below the menu bar; its middle shows the test pattern.
preview="1200x600+120+150"
colours=$(convert "$work/b.png" -crop "$preview" +repage -format '%k' info:)
[ "$colours" -gt 50 ] || { echo "FAIL: the preview shows no picture ($colours colours)" >&2; exit 1; }
convert "$work/a.png" -crop "$preview" +repage "$work/a-preview.png"
convert "$work/b.png" -crop "$preview" +repage "$work/b-preview.png"
moved=$(compare -metric AE -fuzz 2% "$work/a-preview.png" "$work/b-preview.png" null: 2>&1 || true)
[ "${moved%% *}" -gt 1000 ] 2>/dev/null || { echo "FAIL: the picture did not move ($moved pixels changed)" >&2; exit 1; }
echo "playing: $colours colours in the preview, $moved pixels changed in 0.5 s"
