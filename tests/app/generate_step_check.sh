#!/bin/bash
# The story sheet's Generate step on a virtual X screen: the step's window test (a run against the
# local stub, one scene failing) runs there on the real platform plugin and photographs the
# screen after the run. The screenshot stays in OUTDIR for people to look at.
# Usage: generate_step_check.sh STORY_SHEET_TEST_PROGRAM OUTDIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/check_support.sh"
photograph_window_test "$1" "$2" TOVALEN_STORY_SCREENSHOT generate-step-on-screen.png --gtest_filter='GenerateStepView.*'
