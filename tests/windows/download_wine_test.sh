#!/usr/bin/env bash
# The whole job through the Windows program's window under Wine: the stand-in site serves a book
# of four episodes at the compiled-in origin, the start button is clicked, the caption counts the
# episodes, every episode reaches the recording hand-off library beside the program, and the
# program ends by itself with exit code 0. Runs in network and PID namespaces of its own, where
# the site's port is free and from which no process outlives the test; exit code 77: skipped.
#
# Usage: download_wine_test.sh WINE PROGRAM.exe CIDM.dll ORIGIN
# WINEPREFIX and a zh_CN locale come from the caller.
set -uo pipefail
source "$(dirname "$0")/../support/x11.sh"
source "$(dirname "$0")/../support/namespaces.sh"
source "$(dirname "$0")/wine_server.sh"

wine=$1
program=$(realpath "$2")
library=$(realpath "$3")
origin=$4
root=$(cd "$(dirname "$0")/../.." && pwd)

program_windows=wine

readonly TITLE="青山夜雨录" EPISODES=4

port=$(origin_port "$origin") || exit $?

if [[ ${QUELVOR_WINE_SANDBOX:-} != 1 ]]; then
  require_namespaces
  # The Wine server of the prefix must be started inside, with the program.
  wineserver -k 2>/dev/null
  wineserver -w
  status=0
  (QUELVOR_WINE_SANDBOX=1 run_again_in_namespaces "$@") || status=$?
  # The test command keeps one Wine server for all the tests: it is started again for them.
  [[ ${QUELVOR_WINE_SERVER_STAYS:-} != 1 ]] || start_lasting_wine_server "$wine"
  exit "$status"
fi

ip link set lo up || fail "cannot bring the loopback interface up"
work=$(mktemp -d)
# Between the program and the display: the Wine server, the site and the caption spy.
pids=()
stop_others() {
  wineserver -k 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
}
clean_up_at_exit

# --- The site, a display and the program with the recording library beside it -----------------

cat >"$work/books.json" <<JSON
{"books": [{"id": "896", "title": "$TITLE", "encoding": "gbk", "episodes": $EPISODES}]}
JSON
python3 -B "$root/tools/sample-site/sample_site.py" --port "$port" --books "$work/books.json" \
  --quiet >"$work/site.out" 2>"$work/site.err" &
pids+=($!)
site_up() { curl -s --noproxy '*' -o /dev/null "$origin/books/896.html"; }
wait_until 10 site_up || fail "the site did not start: $(cat "$work/site.err")"

# No bound of its own: the namespace goes with the script.
xvfb_time_limit=0
start_virtual_display

mkdir "$work/app"
cp "$program" "$work/app/quelvor.exe"
cp "$library" "$work/app/CIDM.dll"
(cd "$work/app" && exec timeout 100 "$wine" ./quelvor.exe) &
program_pid=$!

main=$(close_notice 60 10) || exit 1

# --- The job ------------------------------------------------------------------------------------

(xprop -spy -id "$main" -notype _NET_WM_NAME 2>/dev/null >"$work/captions") &
pids+=($!)
sleep 0.3
# The start button's middle, in the client area that X shows.
click_start_button "$main"

await_program_end 60 || fail "the program did not end after the last episode"
((program_status == 0)) || fail "exit code $program_status after the job"

shown=$(sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p' "$work/captions" | uniq)
expected=$(for ((k = 1; k <= EPISODES; k++)); do echo "$TITLE    $k/$EPISODES"; done)
[[ $(grep -v "^$CAPTION\$" <<<"$shown") == "$expected" ]] ||
  fail "captions shown:
$shown
expected:
$expected"

calls="$work/app/cidm_calls.txt"
[[ -f $calls ]] || fail "the hand-off library was never called"
(($(wc -l <"$calls") == EPISODES)) || fail "hand-offs: $(cat "$calls")"
# Each call: the episode's address, the book's folder beside the program and the file name, in
# code page 936 as the library receives them.
title_936=$(printf '%s' "$TITLE" | iconv -f UTF-8 -t GBK)
for ((n = 0; n < EPISODES; n++)); do
  call=$(sed -n "$((n + 1))p" "$calls")
  [[ $call == "[$origin/audio/896/$n.mp3]"* ]] ||
    fail "hand-off $((n + 1)) is not episode $((n + 1)): $call"
  grep -qF "\\app\\$title_936\\][$((n + 1)).mp3]" <<<"$call" ||
    fail "hand-off $((n + 1)) names another folder or file: $call"
done

echo "download under Wine: all checks passed"
