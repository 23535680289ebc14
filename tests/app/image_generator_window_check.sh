#!/bin/bash
# The image-generator window on a virtual X screen: the end-to-end window test (download from the
# local hub, load, generate, save) runs there on the real platform plugin and photographs the
# screen after the generation. The screenshot stays in OUTDIR for people to look at.
# Usage: image_generator_window_check.sh WINDOW_TEST_PROGRAM OUTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
photograph_window_test "$1" "$2" TOVALEN_GENERATOR_SCREENSHOT image-generator-window.png
