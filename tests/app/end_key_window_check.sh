#!/usr/bin/env bash
# Starts the real program on a virtual X screen with a new project, imports through the import
# panel a clip made as a film trailer is made (Xvid with B-frames at 29.97 fps in an AVI file,
# its AC-3 sound counted in bytes and stating no length, so that the file's, its picture's,
# stands for it, while the sound's data runs on), and presses End: from the clip's first picture
# while it plays from its file, and once its ProRes proxy (whose sound runs on past the picture)
# is attached, from Home and from ten frames before the end. Each time the preview must show
# the clip's last picture (the same one every time, not the first), never the flat background.
# TOVALEN_KEEP_SCREENSHOTS=DIR keeps the shots.
set -euo pipefail
program=$1
. "$(dirname "$0")/check_support.sh"
require_tools xvfb-run import convert compare xdotool ffmpeg python3
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-end-XXXXXX")
trap 'if [ -n "${TOVALEN_KEEP_SCREENSHOTS:-}" ]; then mkdir -p "$TOVALEN_KEEP_SCREENSHOTS"; cp "$work"/*.png "$TOVALEN_KEEP_SCREENSHOTS"/ 2>/dev/null || true; fi; rm -rf "$work"' EXIT
make_private_homes "$work"

# 48 pictures (the last three the same) end at 1.6016 s: 76,876.8 samples at 48 kHz, 38,438.4
# bytes of sound; the sound's frames of 32 ms run to 1.888 s. The sound's stream header is then
# rewritten in bytes (rate: its bytes a second; each "sample" a byte), as other muxers write it.
ffmpeg -y -v error -nostdin -f lavfi -i "testsrc2=s=320x180:r=30000/1001" -f lavfi -i "sine=f=440:r=48000:d=1.8" \
  -vf "trim=end_frame=46,tpad=stop=2:stop_mode=clone" -c:v mpeg4 -vtag XVID -bf 2 -q:v 4 -c:a ac3 -b:a 192k -ac 2 \
  "$work/muxed.avi"
python3 - "$work/muxed.avi" "$work/trailer.avi" <<'PY'
import struct, sys
avi = bytearray(open(sys.argv[1], "rb").read())
movi = avi.find(b"movi")
at = avi.find(b"strh")
while at >= 0 and avi[at + 8:at + 12] != b"auds":
    at = avi.find(b"strh", at + 4)
h = at + 8
f = avi.find(b"strf", h) + 8
if at < 0 or f < 8 or f > movi:
    sys.exit("no sound stream header")
scale, rate, _, length = struct.unpack_from("<IIII", avi, h + 20)
bytes_per_second = struct.unpack_from("<I", avi, f + 8)[0]
struct.pack_into("<II", avi, h + 20, 1, bytes_per_second)
struct.pack_into("<I", avi, h + 32, length * scale * bytes_per_second // rate)
struct.pack_into("<I", avi, h + 44, 1)
struct.pack_into("<HH", avi, f + 12, 1, 0)
open(sys.argv[2], "wb").write(avi)
PY

cat >"$work/inside.sh" <<'INSIDE'
#!/usr/bin/env bash
set -uo pipefail
program=$1 work=$2 support=$3
. "$support"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export TOVALEN_SILENT_AUDIO=1
unset QT_QPA_PLATFORM
log=$work/program.log
"$program" 2>"$log" &
pid=$!
fail() { echo "FAIL: $*" >&2; echo "--- program log:" >&2; cat "$log" >&2; kill "$pid" 2>/dev/null; exit 1; }
alive() { kill -0 "$pid" 2>/dev/null || fail "the program ended"; }
# The middle of the preview, inside the clip's picture whether the inspector is open or not.
preview="500x300+330+265"
shots=0
# Photographs the screen into WORK/NAME.png and its preview into WORK/NAME-preview.png.
shoot() {
  alive
  import -window root "$work/$1.png" && convert "$work/$1.png" -crop "$preview" +repage "$work/$1-preview.png"
}
# The preview of NAME holds one of the clip's pictures: its bright colours fill it (the flat
# background, and the empty project's grey "Start Creating" panel shown until the clip comes, have
# none).
picture() {
  [ "$(convert "$work/$1-preview.png" -colorspace HSL -channel G -separate +channel \
    -format '%[fx:mean > 0.5 ? 1 : 0]' info:)" = 1 ]
}
# The previews of A and B show the same picture: 27 dB or more apart. The same picture from the
# file and from its proxy measures 31 to 32 dB (the proxy's conversion of these untagged colours
# costs the rest); the last picture and the one ten frames before it, or the first, 15 to 20 dB.
same() {
  local db
  db=$(compare -metric PSNR "$work/$1-preview.png" "$work/$2-preview.png" null: 2>&1 || true)
  [ "$db" = inf ] || awk -v d="${db%% *}" 'BEGIN { exit !(d >= 27) }'
}
# Presses KEYS (one or more, one after the other) on the editor window, then photographs the
# screen as NAME until its preview shows the same picture as the one of REFERENCE (WANT "same")
# or another one (WANT "other"): the seek they asked for has shown its frame.
press() {
  local keys=$1 name=$2 want=$3 reference=$4 window
  window=$(xdotool search --name '^Tovalen Video' | head -1)
  [ -n "$window" ] || fail "no Tovalen window"
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  # shellcheck disable=SC2086
  xdotool key --window "$window" $keys
  shown() {
    shoot "$name" || return 1
    if [ "$want" = same ]; then same "$name" "$reference"; else ! same "$name" "$reference"; fi
  }
  poll_until 120 shown || fail "the preview did not show the $want picture as $reference after $keys ($name)"
}
# The preview of NAME shows the clip's last picture: a picture, the same as the one of SAME when
# given.
last_picture() {
  local name=$1 same=${2:-}
  picture "$name" || fail "$name: the preview shows the flat background, not the clip's last picture"
  [ -z "$same" ] || same "$name" "$same" || fail "$name: the preview is not the picture $same showed"
  echo "$name: the clip's last picture"
}

window() { xdotool search --name '^Tovalen Video' | head -1; }
poll_until 120 window >/dev/null || fail "no Tovalen window"
xdotool windowfocus --sync "$(window)" 2>/dev/null || true
xdotool key --window "$(window)" ctrl+i
panel() { alive; xdotool search --name '^Import Media$' | head -1; }
poll_until 120 panel >/dev/null || fail "the import panel did not open"
imported() { alive; grep -q "Integrated linked Video + audio track" "$log"; }
gone() { [ -z "$(panel)" ]; }
# The path typed into the panel's name field, then Return. On busy cores the field can miss the
# first keys while the panel is still taking the focus, or the list of names completing it can
# take the Return: while the panel stays open, the path is typed over again.
for attempt in 1 2 3; do
  [ -n "$(panel)" ] || break
  xdotool windowfocus --sync "$(panel)" 2>/dev/null || true
  xdotool key ctrl+a
  xdotool type --delay 5 "$work/trailer.avi"
  xdotool key Return
  poll_until 10 gone && break
  shoot "import-panel-$attempt"
done
poll_until 120 imported || fail "the clip was not imported"
# The imported clip is selected, and the inspector slides in, narrowing the preview: its first
# picture is taken once the inspector is in (its title row, where the picture lies while it is
# closed, shows the panel's grey) and a second shot shows the same preview, so that the later
# shots compare pictures drawn at one size.
inspector_in() {
  [ "$(convert "$work/$1.png" -crop 100x35+1170+100 +repage -colorspace HSL -channel G -separate +channel \
    -format '%[fx:mean < 0.1 ? 1 : 0]' info:)" = 1 ]
}
unchanged() {
  [ "$(compare -metric AE "$work/$1-preview.png" "$work/$2-preview.png" null: 2>&1 || true)" = 0 ]
}
first_shown() { shoot settling && picture settling && inspector_in settling && shoot home && unchanged settling home; }
poll_until 120 first_shown || fail "the preview never showed the clip's first picture, settled, beside the inspector"

# From the file (unless its proxy came first).
press End end-file other home
last_picture end-file

# Once the proxy is attached: its rebuild has placed the clip again.
proxied() {
  alive
  grep -q "Successfully created proxy" "$log" &&
    sed -n '/Successfully created proxy/,$p' "$log" | grep -q "PRE-INSERT VIDEO"
}
poll_until 120 proxied || fail "the proxy was not attached"
press Home home-proxy same home
press End end-proxy other home
last_picture end-proxy end-file
press "Left Left Left Left Left Left Left Left Left Left" before-end other end-proxy
press End end-again other before-end
last_picture end-again end-file
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
INSIDE
chmod +x "$work/inside.sh"

on_virtual_screen 1600x1000 "$work/program.log" "$work/inside.sh" "$program" "$work" \
  "$(cd "$(dirname "$0")" && pwd)/check_support.sh"
