#!/usr/bin/env bash
# Several Tovalen starts at the same moment end with one running instance that received every
# URL; after that instance is killed, a new start takes over its channel.
set -euo pipefail
program=$1
. "$(dirname "$0")/check_support.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/tovalen-race-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do echo "--- $log:" >&2; cat "$log" >&2; done
  exit 1
}

make_private_homes "$work"
export XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
export QT_QPA_PLATFORM=offscreen

alive() { local n=0; for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && n=$((n + 1)); done; echo "$n"; }

starts=4
for i in $(seq 1 "$starts"); do
  "$program" "tovalen://race?file=/r$i" 2>"$work/start$i.log" &
  pids+=($!)
done
one_left() { [ "$(alive)" -le 1 ]; }
poll_until 60 one_left
[ "$(alive)" -eq 1 ] || fail "$(alive) instances run after simultaneous starts"
primary=
for pid in "${pids[@]}"; do
  if kill -0 "$pid" 2>/dev/null; then primary=$pid; else wait "$pid" || fail "a later start exited with $?"; fi
done
all_logged() {
  for i in $(seq 1 "$starts"); do
    [ "$(cat "$work"/start*.log | grep -cxF "🚀 App received URL: tovalen://race?file=/r$i")" -eq 1 ] || return 1
  done
}
poll_until 60 all_logged || fail "not every URL reached the running instance exactly once"

# A crash leaves the socket and the lock file behind; the next start takes both over.
kill -9 "$primary"
wait "$primary" 2>/dev/null || true
pids=()
"$program" "tovalen://after?crash=1" 2>"$work/after.log" &
pids+=($!)
poll_until 60 grep -qxF "🚀 App received URL: tovalen://after?crash=1" "$work/after.log"
kill -0 "${pids[0]}" 2>/dev/null || fail "the start after the crash ended"
grep -qxF "🚀 App received URL: tovalen://after?crash=1" "$work/after.log" || fail "the new instance did not log its URL"
timeout 30 "$program" "tovalen://later" 2>"$work/later.log" || fail "a start after the takeover exited with $?"
poll_until 60 grep -qxF "🚀 App received URL: tovalen://later" "$work/after.log" && exit 0
fail "the new instance did not receive a later start's URL"
