#!/bin/bash
# The story sheet's three steps on a virtual X screen: the sheet's picture test runs there on the
# real platform plugin and photographs the screen on every step. The photographs stay in OUTDIR
# for people to look at.
# Usage: story_sheet_window_check.sh STORY_SHEET_TEST_PROGRAM OUTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
photograph_window_test "$1" "$2" TOVALEN_STORY_SHEET_SCREENSHOT story-sheet-on-screen.png \
  --gtest_filter='AIBatchGeneratorSheetPictures.*'
