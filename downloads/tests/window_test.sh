#!/usr/bin/env bash
# The downloads window on a virtual display of its own, without a window manager: with no aria2
# and a journal holding one failed hand-off it opens with its title, which then tells the totals,
# keeps running (it reads the queue again and again), and Esc closes it and ends the program with
# exit code 0. A FIFO put at the record of what earlier windows told neither holds the next window
# before it shows nor keeps the window's lock after it ends.
#
# Usage: window_test.sh PROGRAM JOURNAL_RECORD
set -uo pipefail
source "$(dirname "$0")/../../tests/support/x11.sh"

program=$1
journal_record=$2
readonly TITLE="Quelvor 下载"

export LC_ALL=C.UTF-8
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")/../../tests/app/window" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
clean_up_at_exit

# A state folder of the test's own with no aria2 in it, and no settings naming one.
unset QUELVOR_ARIA2_RPC QUELVOR_ARIA2_SECRET
export QUELVOR_ARIA2_STATE=$work/state XDG_CONFIG_HOME=$work/config HOME=$work/home
"$journal_record" "$QUELVOR_ARIA2_STATE" "http://127.0.0.1:9/1.mp3" "$work/book" "1.mp3" ||
  fail "the journal record was not written"

xvfb_time_limit=60
start_virtual_display

timeout 55 "$program" >"$work/out.log" 2>&1 &
program_pid=$!

window=$(await_window 20 "$TITLE" prefix) || fail "no window titled $TITLE: $(cat "$work/out.log")"
totals="$TITLE - 已完成 0/1 集，失败 1 集"
wait_until 10 window_named "$totals" >/dev/null ||
  fail "the title is not \"$totals\" but \"$(window_title "$window")\""
xwininfo -id "$window" | grep -qF "Map State: IsViewable" || fail "the window is not viewable"
# Several updates later it still runs.
sleep 2.5
program_running || fail "the program ended on its own: $(cat "$work/out.log")"

xdo windowfocus --sync "$window" key Escape
await_program_end 20 || fail "Esc did not close the window"
[[ $program_status -eq 0 ]] || fail "exit code $program_status after Esc: $(cat "$work/out.log")"

# Opening the FIFO for reading would wait for a writer that never comes, with the lock held.
told=$QUELVOR_ARIA2_STATE/notified.json
rm -f "$told"
mkfifo -m 600 "$told" || fail "cannot make a FIFO at $told"
timeout 55 "$program" >"$work/out.log" 2>&1 &
program_pid=$!
window=$(await_window 15 "$TITLE" prefix) ||
  fail "with a FIFO at notified.json, no window titled $TITLE: $(cat "$work/out.log")"
xdo windowfocus --sync "$window" key Escape
await_program_end 20 || fail "Esc did not close the window opened beside a FIFO"
[[ $program_status -eq 0 ]] || fail "exit code $program_status after Esc: $(cat "$work/out.log")"
flock --nonblock "$QUELVOR_ARIA2_STATE/window.lock" true ||
  fail "the window's lock is still held after the window ended"

echo "downloads window: all checks passed"
