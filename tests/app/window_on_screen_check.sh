#!/usr/bin/env bash
# Starts the real program on a virtual X screen, waits for its window, takes a screenshot, checks
# that the window shows (dark editor colours where it sits, the black preview below, not a blank
# screen) and that the process is alive, then ends it.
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
program=$1 work=$2
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
unset QT_QPA_PLATFORM
"$program" 2>"$work/program.log" &
pid=$!
result=1
for _ in $(seq 1 200); do
  if xwininfo -root -tree 2>/dev/null | grep -q '"Tovalen Video"'; then result=0; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ "$result" -ne 0 ]; then
  echo "FAIL: no Tovalen window appeared" >&2
else
  sleep 1  # let the first frame be drawn
  import -window root "$work/screen.png"
  if ! kill -0 "$pid" 2>/dev/null; then echo "FAIL: the program ended" >&2; result=1; fi
fi
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
[ "$result" -eq 0 ] || cat "$work/program.log" >&2
exit "$result"
INSIDE
chmod +x "$work/inside.sh"

on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work"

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
