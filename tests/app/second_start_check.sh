#!/usr/bin/env bash
# With one Tovalen running, a second start with a URL exits 0, leaves one process, and the first
# logs the URL.
set -euo pipefail
program=$1
. "$(dirname "$0")/check_support.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-second-XXXXXX")
primary=
cleanup() {
  if [ -n "$primary" ] && kill -0 "$primary" 2>/dev/null; then
    kill "$primary" 2>/dev/null || true
    wait "$primary" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- primary log:" >&2; cat "$work/primary.log" >&2 || true; exit 1; }

make_private_homes "$work"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen
socket=$XDG_RUNTIME_DIR/tovalen-$(id -u)

"$program" 2>"$work/primary.log" &
primary=$!
channel_open() {
  kill -0 "$primary" 2>/dev/null || fail "the first instance ended early"
  [ -S "$socket" ]
}
poll_until 60 channel_open
[ -S "$socket" ] || fail "the first instance never opened its channel"

url='tovalen://open-session?path=/x'
status=0
timeout 30 "$program" "$url" 2>"$work/second.log" || status=$?
[ "$status" -eq 0 ] || { cat "$work/second.log" >&2; fail "the second start exited with $status"; }
kill -0 "$primary" 2>/dev/null || fail "the first instance is gone"

# Exactly one Tovalen runs with this runtime folder: the first.
count=0
for pid in $(pgrep -x tovalen || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR"; then
    count=$((count + 1))
  fi
done
[ "$count" -eq 1 ] || fail "$count instances run"

expected="🚀 App received URL: $url"
poll_until 60 grep -qxF "$expected" "$work/primary.log" && exit 0
fail "the first instance did not log: $expected"
