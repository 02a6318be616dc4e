#!/usr/bin/env bash
# Start-up benchmark: the program against a bare toolkit window, from launch to the first mapped
# top-level window (for the program that is its notice), on a virtual display of its own without
# a window manager. Each program runs RUNS times, killed after each run; the medians and their
# ratio are printed.
#
# Usage: bench/startup_bench.sh [BUILD_DIR] [RUNS] [PROGRAM...]
#   BUILD_DIR: a build with the targets quelvor, bare_fltk_window and startup_bench
#              (default: build-bench beside this folder); RUNS: default 20; further programs, e.g.
#              variants of the bare window, are timed beside the two.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
runs=${2:-20}
shift $(($# < 2 ? $# : 2))

programs=("$build/bin/quelvor" "$build/bench/bare_fltk_window" "$@")
for p in "${programs[@]}" "$build/bench/startup_bench"; do
  [[ -x $p ]] || { echo "startup_bench.sh: $p is missing: build it first" >&2; exit 2; }
done

source "$here/../tests/support/x11.sh"

export LC_ALL=C.UTF-8
work=$(mktemp -d)
clean_up_at_exit

# The same screen as the window test's; Xvfb picks a free display number itself. Unbounded in
# time: the runs may take long.
xvfb_time_limit=0
start_virtual_display

"$build/bench/startup_bench" --runs "$runs" "${programs[@]}"
echo "The aim for the program is at most 1.5x the bare window."
