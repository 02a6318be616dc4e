#!/bin/bash
# Run as the first process of the emulated 32-bit machine by scripts/test-windows-32bit.sh: the
# work tree is shared at its own path (read-only) and its build-vm32 folder writable. Runs the
# 32-bit program's window test, the whole job with the real CIDM.dll and with the recording one,
# and the 32-bit test programs, each under 32-bit Wine with a time limit, then powers off.
# Writes to build-vm32/run/: steps.txt (one line per step: "name|seconds|result"), each step's log,
# and steps-end.txt once every step has run.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
out=$root/build-vm32
build=$out/i686
run=$out/run
wine=/usr/lib/wine/wine

power_off() {
  sync
  umount "$out" 2>/dev/null
  /bin/busybox poweroff -f
  # Should that fail, the first process ends: the kernel panics and qemu, told not to reboot, exits.
  exit 1
}

mkdir -p /dev/pts /dev/shm /tmp "$run/logs"
# What a full init system would make in /dev: the scripts' process substitutions need /dev/fd.
ln -sfn /proc/self/fd /dev/fd
ln -sfn /proc/self/fd/0 /dev/stdin
ln -sfn /proc/self/fd/1 /dev/stdout
ln -sfn /proc/self/fd/2 /dev/stderr
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs -o size=1g tmpfs /tmp
hostname quelvor-vm
ip link set lo up

read -r booted _ </proc/uptime
echo "boot (kernel start to the first test)|${booted%.*}|ok" >"$run/steps.txt"

export WINEPREFIX=/root/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LANG=zh_CN.UTF-8
unset LC_ALL DISPLAY

origin=$(sed -n 's/^QUELVOR_SITE_ORIGIN:[A-Z]*=//p' "$build/CMakeCache.txt")

# step NAME LIMIT COMMAND...: runs the command with a time limit in seconds, its output in
# logs/NAME.log, and records the result: ok, skipped (exit code 77), timed out or failed.
step() {
  local name=$1 limit=$2
  shift 2
  local log="$run/logs/${name// /_}.log" started status result
  echo "quelvor-vm: $name ..."
  started=$(date +%s)
  timeout -k 10 "$limit" "$@" >"$log" 2>&1 </dev/null
  status=$?
  case $status in
    0) result=ok ;;
    77) result="skipped: $(grep -m1 'SKIP' "$log")" ;;
    124 | 137) result="timed out after $limit s" ;;
    *) result="FAILED (exit code $status): $(grep -m1 -E 'FAIL|\[  FAILED  \]' "$log")" ;;
  esac
  # A test program's own tally, where it printed one: "N passed, N skipped, N failed".
  local passed skipped failed
  passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.\r\?$/\1/p' "$log")
  skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:\r\?$/\1/p' "$log")
  failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:\r\?$/\1/p' "$log")
  if [[ -n $passed$failed ]]; then
    result="$result (${passed:-0} passed, ${skipped:-0} skipped, ${failed:-0} failed)"
  fi
  result=${result//$'\r'/}
  echo "$name|$(($(date +%s) - started))|${result//|/ }" >>"$run/steps.txt"
  echo "quelvor-vm: $name: $result"
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
}

bin=$build/bin
step "window test" 300 \
  bash "$root/tests/windows/main_window_wine_test.sh" "$wine" "$bin/quelvor.exe"
step "whole job, real CIDM.dll" 300 \
  bash "$here/download_cidm_test.sh" "$wine" "$bin/quelvor.exe" "$bin/CIDM.dll" "$origin"
step "whole job, recording CIDM.dll" 300 bash "$root/tests/windows/download_wine_test.sh" \
  "$wine" "$bin/quelvor.exe" "$build/tests/windows/CIDM.dll" "$origin"

# The test programs, each as one process in its own folder (ctest would start one process per
# test, and under emulation every Wine start costs seconds); the job's tests read from the
# stand-in site.
site_out=$(mktemp)
python3 -B "$root/tools/sample-site/sample_site.py" --port 0 --quiet >"$site_out" 2>/dev/null &
site_pid=$!
for ((tries = 0; tries < 100; tries++)); do
  [[ -s $site_out ]] && break
  sleep 0.1
done
export QUELVOR_SAMPLE_SITE_ORIGIN
QUELVOR_SAMPLE_SITE_ORIGIN=$(head -n1 "$site_out")
for program in "$bin/cidm_tests.exe" "$build"/tests/{core,platform,logic,app}_tests.exe; do
  step "$(basename "$program" .exe)" 600 \
    bash -c 'cd "$(dirname "$1")" && exec "$2" "$1"' - "$program" "$wine"
done
kill "$site_pid" 2>/dev/null

echo "all steps ran" >"$run/steps-end.txt"
echo "quelvor-vm: all steps ran"
power_off
