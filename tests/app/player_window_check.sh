#!/usr/bin/env bash
# Starts the real program on a virtual X screen with a "tovalen://open-session" link to a session
# of one recorded clip (moving test pattern, 4 s), waits until the preview shows the clip's picture
# (not black, not the dark panel), presses Space to play it, and takes screenshots until the
# picture moves. TOVALEN_KEEP_SCREENSHOT=PATH keeps the last shot.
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
program=$1 work=$2 url=$3 support=$4
. "$support"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export TOVALEN_SILENT_AUDIO=1
unset QT_QPA_PLATFORM
"$program" "$url" 2>"$work/program.log" &
pid=$!
fail() { echo "FAIL: $*" >&2; echo "--- program log:" >&2; cat "$work/program.log" >&2; kill "$pid" 2>/dev/null; exit 1; }
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended"; }
preview="1200x600+120+150"
session_ready() { alive; grep -q "Session ready" "$work/program.log" 2>/dev/null; }
# The player shows the clip's first frame: the preview's middle holds the test pattern's colours.
picture_shown() {
  alive
  import -window root "$work/a.png" || return 1
  [ "$(convert "$work/a.png" -crop "$preview" +repage -format '%k' info:)" -gt 50 ]
}
# Playing: the preview differs from the first shot.
picture_moved() {
  alive
  import -window root "$work/b.png" || return 1
  convert "$work/a.png" -crop "$preview" +repage "$work/a-preview.png"
  convert "$work/b.png" -crop "$preview" +repage "$work/b-preview.png"
  local moved
  moved=$(compare -metric AE -fuzz 2% "$work/a-preview.png" "$work/b-preview.png" null: 2>&1 || true)
  [ "${moved%% *}" -gt 1000 ] 2>/dev/null
}
poll_until 120 session_ready || fail "the session did not open"
poll_until 120 picture_shown || fail "the preview never showed the clip"
window=$(xdotool search --name '^Tovalen Video' | head -1)
[ -n "$window" ] || fail "no Tovalen window"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --window "$window" space
# Judged below on the last pair of shots, moved or not.
poll_until 120 picture_moved
alive
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INSIDE
chmod +x "$work/inside.sh"

on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work" "$url" \
  "$(cd "$(dirname "$0")" && pwd)/check_support.sh"

[ -s "$work/a.png" ] && [ -s "$work/b.png" ] || { echo "FAIL: no screenshots" >&2; exit 1; }
# The preview fills the content below the menu bar; its middle shows the test pattern.
preview="1200x600+120+150"
colours=$(convert "$work/b.png" -crop "$preview" +repage -format '%k' info:)
[ "$colours" -gt 50 ] || { echo "FAIL: the preview shows no picture ($colours colours)" >&2; exit 1; }
convert "$work/a.png" -crop "$preview" +repage "$work/a-preview.png"
convert "$work/b.png" -crop "$preview" +repage "$work/b-preview.png"
moved=$(compare -metric AE -fuzz 2% "$work/a-preview.png" "$work/b-preview.png" null: 2>&1 || true)
[ "${moved%% *}" -gt 1000 ] 2>/dev/null || { echo "FAIL: the picture did not move ($moved pixels changed)" >&2; exit 1; }
echo "playing: $colours colours in the preview, $moved pixels changed"
