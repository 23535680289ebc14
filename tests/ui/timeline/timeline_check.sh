#!/usr/bin/env bash
# Shows the timeline panel (timeline_showcase) on a virtual X screen with accessibility on and a
# private session bus, at device pixel ratios 1 and 2; an AT-SPI client (timeline_atspi.py) finds
# the panel, its lanes with their clips, the ruler with its markers, the playhead and the toolbar
# by name, sets the zoom slider through its value, and photographs the window. The screenshots
# and the accessibility notes stay in OUTDIR.
# Usage: timeline_check.sh PROGRAM OUTDIR
set -euo pipefail
program=$1
outdir=$2
here=$(dirname "$0")
. "$here/../../app/check_support.sh"
require_tools xvfb-run dbus-run-session import xdotool python3
find_atspi_python
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-timeline-XXXXXX")
trap 'rm -rf "$work"' EXIT

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 home=$2 outdir=$3 suffix=$4 scale=$5 client=$6 python=$7
export XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR=$scale QT_ACCESSIBILITY=1
unset QT_QPA_PLATFORM
"$program" 2>"$outdir/showcase-$suffix.log" &
pid=$!
"$python" "$client" "$outdir" "$suffix" "$scale"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
INSIDE
chmod +x "$work/inside.sh"

for run in "1x 1 1400x600" "2x 2 2800x1200"; do
  set -- $run
  suffix=$1 scale=$2 screen=$3
  home="$work/home-$suffix"
  make_private_homes "$home"
  if ! on_virtual_screen "$screen" "$outdir/showcase-$suffix.log" \
      "$work/inside.sh" "$program" "$home" "$outdir" "$suffix" "$scale" "$here/timeline_atspi.py" "$atspi_python"; then
    echo "--- showcase log ($suffix):" >&2
    cat "$outdir/showcase-$suffix.log" >&2
    cat "$outdir/accessibility-$suffix.txt" >&2 || true
    exit 1
  fi
  echo "$suffix: names found; screenshots in $outdir"
done
