#!/usr/bin/env bash
# Starts the real program on a virtual X screen, waits for its window and for it to be drawn
# (screenshots until the dark editor colours show where it sits and the black preview below; the
# last one is judged), checks that the process is alive, then ends it.
set -euo pipefail
program=$1
. "$(dirname "$0")/check_support.sh"
require_tools xvfb-run import convert xwininfo
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-screen-XXXXXX")
trap 'if [ -n "${TOVALEN_KEEP_SCREENSHOT:-}" ] && [ -f "$work/screen.png" ]; then cp "$work/screen.png" "$TOVALEN_KEEP_SCREENSHOT"; fi; rm -rf "$work"' EXIT
make_private_homes "$work"

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 work=$2 support=$3
. "$support"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM
"$program" 2>"$work/program.log" &
pid=$!
fail() { echo "FAIL: $*" >&2; cat "$work/program.log" >&2; kill "$pid" 2>/dev/null; exit 1; }
window_up() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  xwininfo -root -tree 2>/dev/null | grep -q '"Tovalen Video"'
}
# Drawn: the menu bar's dark panel where it sits, the black empty preview below it.
rgb() { convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:; }
drawn() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  import -window root "$work/screen.png" || return 1
  local r g b pr pg pb
  read -r r g b <<<"$(rgb 720 8)"
  read -r pr pg pb <<<"$(rgb 200 450)"
  [ "$r" -le 64 ] && [ "$g" -le 64 ] && [ "$b" -le 64 ] && [ $((r + g + b)) -gt 0 ] && [ $((pr + pg + pb)) -eq 0 ]
}
poll_until 60 window_up || fail "no Tovalen window appeared"
# Judged below on the last shot taken, drawn or not.
poll_until 60 drawn
kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INSIDE
chmod +x "$work/inside.sh"

on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work" "$(cd "$(dirname "$0")" && pwd)/check_support.sh"

[ -s "$work/screen.png" ] || { echo "FAIL: no screenshot" >&2; exit 1; }
colours=$(convert "$work/screen.png" -format '%k' info:)
[ "$colours" -gt 1 ] || { echo "FAIL: the screen is one flat colour" >&2; exit 1; }
# The window sits at the top left (no window manager): its menu bar is the dark editor panel, and
# the content below it the preview area, black around the invitation to import while nothing is open.
rgb() { convert "$work/screen.png" -crop "1x1+$1+$2" -depth 8 -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:; }
read -r r g b <<<"$(rgb 720 8)"
if [ "$r" -gt 64 ] || [ "$g" -gt 64 ] || [ "$b" -gt 64 ] || [ $((r + g + b)) -eq 0 ]; then
  echo "FAIL: the window's menu bar is not the dark panel (pixel $r $g $b)" >&2
  exit 1
fi
read -r pr pg pb <<<"$(rgb 200 450)"
if [ $((pr + pg + pb)) -ne 0 ]; then
  echo "FAIL: the empty preview is not black (pixel $pr $pg $pb)" >&2
  exit 1
fi
echo "window shown: $colours colours, menu bar pixel $r $g $b, preview pixel $pr $pg $pb"
