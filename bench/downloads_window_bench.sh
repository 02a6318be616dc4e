#!/usr/bin/env bash
# The downloads window's cost while downloads run: the real quelvor-downloads on a virtual display
# of its own, showing an aria2 of the benchmark's own that holds 1,000 episodes (2 books x 500),
# five of them transferring from a local server at a throttled rate, the rest waiting.
#
# Each round measures aria2 alone for SPAN seconds, then starts the window, waits until it is
# mapped and has updated a few times, and measures over SPAN seconds the window's processor time
# (as percent of one core), its memory (VmRSS, VmHWM), the X server's time, and aria2's time
# again: what the window's calls cost aria2 shows as aria2 with the window over aria2 alone. The
# medians and the least of the rounds are printed.
#
# Usage: bench/downloads_window_bench.sh [BUILD_DIR] [ROUNDS] [SPAN] [PROGRAM...]
#   BUILD_DIR: a build with quelvor-downloads (default: build beside this folder); ROUNDS:
#   default 5; SPAN: seconds per measurement, default 20. Further programs, e.g. an older build
#   of the window, are measured in each round after the built one, on the same downloads.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-5}
span=${3:-20}
shift $(($# < 3 ? $# : 3))
programs=("$build/bin/quelvor-downloads" "$@")
helper=$here/downloads_window_bench.py
readonly BOOKS=2 EPISODES=500 RATE=200K WARM_UP=3
# The window's title once it has shown a queue: its totals follow.
readonly UPDATED_TITLE="Quelvor 下载 - 已完成 "

usage_error() {
  echo "downloads_window_bench.sh: $*" >&2
  exit 2
}
for program in "${programs[@]}"; do
  [[ -x $program ]] || usage_error "$program is missing: build it first"
done
for tool in aria2c Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || usage_error "$tool is not installed"
done

source "$here/../tests/support/x11.sh"

export LC_ALL=C.UTF-8
work=$(mktemp -d)
chmod 700 "$work"
aria2_pid="" server_pid=""
stop_others() {
  stop_pid "$aria2_pid"
  stop_pid "$server_pid"
}
clean_up_at_exit

# Everything started here ends at the latest this long after the start, should the script be
# killed outright: the display through its time limit, aria2 and the server with this shell.
xvfb_time_limit=$((rounds * (${#programs[@]} + 1) * (span + 30) + 120))

# The window's own state folder and settings: no lock or journal of the user's, no settings file.
export QUELVOR_ARIA2_STATE=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
mkdir -p "$QUELVOR_ARIA2_STATE" "$XDG_CONFIG_HOME" "$HOME"

# --- The file server and aria2 -------------------------------------------------------------------

coproc SERVER { exec python3 "$helper" serve $$; }
server_pid=$SERVER_PID
read -r -t 10 server_port <&"${SERVER[0]}" || fail "the file server did not start"

# The secret goes in aria2's settings file (mode 0600), not on its command line.
secret=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
printf 'rpc-secret=%s\n' "$secret" >"$work/aria2.conf"
chmod 600 "$work/aria2.conf"
aria2_port=""
for _ in 1 2 3 4 5; do
  # Another program may take the port between its choice and aria2's start: then try another.
  port=$(python3 "$helper" free-port)
  aria2c --conf-path="$work/aria2.conf" --enable-rpc=true --rpc-listen-all=false \
    --rpc-listen-port="$port" --disable-ipv6=true --continue=true --quiet=true \
    --max-overall-download-limit="$RATE" --dir="$work/default" --stop-with-process=$$ \
    >"$work/aria2.log" 2>&1 &
  aria2_pid=$!
  if wait_until 5 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null &&
    kill -0 "$aria2_pid"; then
    aria2_port=$port
    break
  fi
  stop_pid "$aria2_pid"
  aria2_pid=""
done
[[ -n $aria2_port ]] || fail "aria2 did not start: $(cat "$work/aria2.log")"
rpc=http://127.0.0.1:$aria2_port/jsonrpc

python3 "$helper" queue "$rpc" "$secret" "http://127.0.0.1:$server_port" "$work/books" \
  "$BOOKS" "$EPISODES" || fail "the episodes were not queued"
python3 "$helper" await-transfer "$rpc" "$secret" 20 || fail "no download transfers"

export QUELVOR_ARIA2_RPC=$rpc QUELVOR_ARIA2_SECRET=$secret
echo "aria2 on port $aria2_port holds $((BOOKS * EPISODES)) episodes; the window's text:"
"${programs[0]}" --status >"$work/status.txt" || true
head -n 3 "$work/status.txt"

# --- The rounds ----------------------------------------------------------------------------------

start_virtual_display
# The X server's own process, under the time limit's.
xvfb_server=$(pgrep -P "$xvfb_pid" -x Xvfb || true)

results=$work/rounds.jsonl
for ((round = 1; round <= rounds; ++round)); do
  python3 "$helper" measure "$span" "$round" - aria2="$aria2_pid" >>"$results"

  for ((p = 0; p < ${#programs[@]}; ++p)); do
    "${programs[p]}" >"$work/window.log" 2>&1 &
    program_pid=$!
    await_window 20 "$UPDATED_TITLE" prefix >/dev/null ||
      fail "no window showing the queue: $(cat "$work/window.log")"
    sleep "$WARM_UP"
    program_running || fail "the window ended: $(cat "$work/window.log")"
    python3 "$helper" measure "$span" "$round" "${programs[p]}" window="$program_pid" \
      aria2="$aria2_pid" ${xvfb_server:+xvfb="$xvfb_server"} >>"$results"
    stop_pid "$program_pid"
    program_pid=""
  done
done

python3 "$helper" report "$results"
