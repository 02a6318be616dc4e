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

wine=$1
program=$(realpath "$2")
library=$(realpath "$3")
origin=$4
root=$(cd "$(dirname "$0")/../.." && pwd)

readonly CAPTION="Quelvor by vostrien1"
readonly NOTICE_TITLE="使用说明"
readonly TITLE="青山夜雨录" EPISODES=4

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ ! $origin =~ ^http://127\.0\.0\.1(:([0-9]+))?$ ]]; then
  echo "SKIP: the program is built for the site $origin, not one on 127.0.0.1" >&2
  exit 77
fi
port=${BASH_REMATCH[2]:-80}

if [[ ${QUELVOR_WINE_SANDBOX:-} != 1 ]]; then
  if ! unshare --net --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: cannot make a private network namespace here (unshare)" >&2
    exit 77
  fi
  # The Wine server of the prefix must be started inside, with the program.
  wineserver -k 2>/dev/null
  wineserver -w
  status=0
  QUELVOR_WINE_SANDBOX=1 unshare --net --pid --fork --kill-child --mount-proc \
    bash "$0" "$@" || status=$?
  exit "$status"
fi

ip link set lo up || fail "cannot bring the loopback interface up"
work=$(mktemp -d)
pids=()
cleanup() {
  wineserver -k 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

window_named() {
  local id
  for id in $(xdotool search --onlyvisible --classname '^quelvor\.exe$' 2>/dev/null); do
    if [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# --- The site, a display and the program with the recording library beside it -----------------

cat >"$work/books.json" <<JSON
{"books": [{"id": "896", "title": "$TITLE", "encoding": "gbk", "episodes": $EPISODES}]}
JSON
python3 -B "$root/tools/sample-site/sample_site.py" --port "$port" --books "$work/books.json" \
  --quiet >"$work/site.out" 2>"$work/site.err" &
pids+=($!)
site_up() { curl -s --noproxy '*' -o /dev/null "$origin/books/896.html"; }
wait_until 10 site_up || fail "the site did not start: $(cat "$work/site.err")"

Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"

mkdir "$work/app"
cp "$program" "$work/app/quelvor.exe"
cp "$library" "$work/app/CIDM.dll"
(cd "$work/app" && exec timeout 100 "$wine" ./quelvor.exe) &
program_pid=$!

wait_until 60 window_named "$NOTICE_TITLE" >/dev/null || fail "no notice"
xdo windowfocus --sync "$(window_named "$NOTICE_TITLE")" key Return
wait_until 10 window_named "$CAPTION" >/dev/null || fail "no main window after the notice"
main=$(window_named "$CAPTION")
geometry=$(xwininfo -id "$main")
x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")

# --- The job ------------------------------------------------------------------------------------

(xprop -spy -id "$main" -notype _NET_WM_NAME 2>/dev/null >"$work/captions") &
pids+=($!)
sleep 0.3
# The start button's middle, in the client area that X shows.
xdo mousemove $((x + 124 + 40)) $((y + 74 + 12)) click 1

program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
wait_until 60 program_ended || fail "the program did not end after the last episode"
wait "$program_pid"
status=$?
((status == 0)) || fail "exit code $status after the job"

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
