#!/bin/bash
# The image-generator window and the AI image sheet on a virtual X screen: the end-to-end tests
# (download from the local hub, load, generate, save or insert) run there on the real platform
# plugin and photograph the screen: the window after the generation, the sheet with each backend
# and its download row refusing a repository of Core ML models (beside the window's photograph).
# The screenshots stay in OUTDIR for people to look at.
# Usage: image_generator_window_check.sh WINDOW_TEST_PROGRAM OUTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
rm -f "$2/ai-image-sheet-gemini.png" "$2/ai-image-sheet-local-sd.png" "$2/ai-image-sheet-download-refused.png"
photograph_window_test "$1" "$2" TOVALEN_GENERATOR_SCREENSHOT image-generator-window.png || exit 1
for shot in "$2/ai-image-sheet-gemini.png" "$2/ai-image-sheet-download-refused.png" "$2/ai-image-sheet-local-sd.png"; do
  [ -s "$shot" ] || { echo "FAIL: no screenshot $shot" >&2; exit 1; }
  echo "screenshot in $shot"
done
