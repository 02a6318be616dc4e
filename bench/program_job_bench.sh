#!/usr/bin/env bash
# The whole job as the user waits for it, and the start-up (see program_job_bench.cpp): runs the
# benchmark on a virtual display without a window manager, inside network, PID and mount
# namespaces of its own, where the port of the program's compiled-in site on 127.0.0.1 is free
# for the benchmark's nginx and no process outlives the run.
#
# Usage: bench/program_job_bench.sh [BUILD_DIR] [program_job_bench arguments...]
#   BUILD_DIR: a build with the target program_job_bench (default: build-bench beside this
#   folder), configured with -DQUELVOR_BENCHMARKS=ON and optimisation (RelWithDebInfo).
#   e.g. bench/program_job_bench.sh build-bench --episodes 500 --rounds 9
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
[[ $# -eq 0 ]] || shift
bench=$build/bench/program_job_bench
[[ -x $bench ]] || { echo "program_job_bench.sh: $bench is missing: build it first" >&2; exit 2; }

source "$here/../tests/support/x11.sh"
source "$here/../tests/support/namespaces.sh"

export LC_ALL=C.UTF-8
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

if [[ ${QUELVOR_BENCH_SANDBOX:-} != 1 ]]; then
  [[ $(id -u) -eq 0 ]] || namespace_options=(--map-root-user)
  require_namespaces || exit 2
  QUELVOR_BENCH_SANDBOX=1 QUELVOR_BENCH_DISPLAY=$$ run_again_in_namespaces "$build" "$@"
fi

# Inside: the loopback interface, and a display in a private socket folder, without a lock file,
# numbered by the outer script's process id so that the keymap files the servers compile under
# that number in a folder shared by all do not collide.
ip link set lo up
mkdir -p /tmp/.X11-unix 2>/dev/null || true
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
work=$(mktemp -d)
clean_up_at_exit
# Unbounded in time: the rounds may take long.
xvfb_time_limit=0
start_virtual_display ":$QUELVOR_BENCH_DISPLAY" -nolock

"$bench" "$@"
