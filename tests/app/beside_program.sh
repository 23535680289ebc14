#!/usr/bin/env bash
# Run by the accessibility checks on their virtual screen: starts PROGRAM with the private XDG
# folders under HOME, accessibility on, the device pixel ratio SCALE, no sound device and its
# secrets kept in memory (a keyring of its own that ends with it), every outside service's host a
# loopback port where nobody listens, so that no check reaches the internet (as the AI image
# sheet's look at the model repository would; settings HOME holds already stay as they are), its
# standard error in LOG; runs CLIENT... beside it, then ends the program. Exits with the client's
# status.
# Usage: beside_program.sh HOME SCALE LOG PROGRAM CLIENT...
set -uo pipefail
home=$1 scale=$2 log=$3 program=$4
shift 4
export XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
export TOVALEN_SILENT_AUDIO=1 TOVALEN_MEMORY_SECRETS=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR=$scale QT_ACCESSIBILITY=1
unset QT_QPA_PLATFORM
settings=$XDG_CONFIG_HOME/Tovalen/Tovalen.conf
if [ ! -e "$settings" ]; then
  mkdir -p "$(dirname "$settings")"
  {
    echo "[hosts]"
    for key in deepInfra gemini modelHub replicate siliconFlowChina siliconFlowIntl youtubeApi youtubeAuth \
        youtubeToken youtubeUpload; do
      echo "$key=http://127.0.0.1:9"
    done
  } >"$settings"
fi
"$program" 2>"$log" &
pid=$!
"$@"
status=$?
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit $status
