#!/usr/bin/env bash
# The downloads window with the real program, the real hand-off library and the aria2 daemon it
# starts, on a desktop with a notification service of the test's own on a private session bus:
# - after the first hand-off the library starts the window, which outlives the program, counts
#   every episode of the book and reaches done for all but the one whose audio answers 404;
# - that failure is notified once, and `quelvor-downloads --status` names it and exits 1;
# - once the site serves the file again, the window's "retry all failed" button fetches it, the
#   book's completion is notified, and --status exits 0;
# - a second book whose every hand-off the library refuses shows as failed in the same window
#   (no second one is started), and --status exits 1 again.
#
# Usage: downloads_window_test.sh PROGRAM CIDM.so SITE_ORIGIN DOWNLOADS NOTIFICATION_SERVICE BUS_CONFIG
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3 downloads=$4 notification_service=$5 bus_config=$6
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

readonly TITLE="Quelvor 下载"
# The toolbar's third button, "retry all failed", in the window (see downloads/window.cpp).
readonly RETRY_ALL_X=284 RETRY_ALL_Y=21

cat >"$work/books.json" <<'JSON'
{"books": [
  {"id": "896", "title": "青山夜雨录", "encoding": "gbk", "episodes": 4},
  {"id": "899", "title": "无声之书", "encoding": "utf-8", "episodes": 2, "empty_audio_address": true}
]}
JSON
export E2E_ABSENT_AUDIO=$work/absent
echo "/audio/896/1.mp3" >"$E2E_ABSENT_AUDIO"

# --- A session bus and a notification service of the test's own -------------------------------

start_notification_service "$bus_config" "$notification_service"

# --- The book, its window, the 404 -------------------------------------------------------------

start_site "$work/books.json" "$port" || fail "the site did not start: $(cat "$work/site.log")"
install_program "$work/app" "$program" "$library"
cp "$downloads" "$work/app/quelvor-downloads"
start_program "$work/app" "$work/aria2"
main=$(close_notice) || exit 1
click_start_button "$main"

window=$(await_window 20 "$TITLE" prefix) || fail "no downloads window after the first hand-off"
expect_program_end 40 0 "the program did not end after the last episode"
grep -q '^CIDM:' "$work/program.err" && fail "the hand-off library reported: $(cat "$work/program.err")"
window_pid=$(pgrep -xf "$work/app/quelvor-downloads") || fail "no window process"
[[ $(wc -w <<<"$window_pid") -eq 1 ]] || fail "more than one window process: $window_pid"

title_is() { [[ $(window_title "$window") == "$1" ]]; }
expect_title() {
  wait_until "$2" title_is "$1" || fail "the window's title is \"$(window_title "$window")\", not \"$1\""
}
expect_title "$TITLE - 已完成 3/4 集，失败 1 集" 30
kill -0 "$window_pid" 2>/dev/null || fail "the window did not outlive the program"

# What --status tells, with the same state folder and no other aria2.
status() {
  QUELVOR_ARIA2_STATE=$work/aria2 QUELVOR_ARIA2_RPC='' QUELVOR_ARIA2_SECRET='' \
    "$work/app/quelvor-downloads" --status >"$work/status.out" 2>&1
  status_code=$?
}
status
[[ $status_code -eq 1 ]] || fail "--status exited $status_code with a failed episode: $(cat "$work/status.out")"
grep -q "《青山夜雨录》 已完成 3/4 集，失败 1 集" "$work/status.out" &&
  grep -q "失败：2.mp3：.*404" "$work/status.out" ||
  fail "--status does not show the book and the 404: $(cat "$work/status.out")"

notified() { grep -qF "$1" "$work/notifications" 2>/dev/null; }
wait_until 10 notified "下载失败|《青山夜雨录》有 1 集下载失败" ||
  fail "no notification of the failure: $(cat "$work/notifications" 2>/dev/null)"

# --- Retry from the window, once the site serves the file ---------------------------------------

: >"$E2E_ABSENT_AUDIO"
read -r x y _ < <(window_geometry "$window")
xdo mousemove $((x + RETRY_ALL_X)) $((y + RETRY_ALL_Y)) click 1
expect_title "$TITLE - 已完成 4/4 集" 30
wait_until 10 notified "下载完成|《青山夜雨录》全部 4 集已下载完成" ||
  fail "no notification of the completed book: $(cat "$work/notifications")"
[[ $(grep -c "下载失败" "$work/notifications") -eq 1 ]] ||
  fail "the failure was notified more than once: $(cat "$work/notifications")"
status
[[ $status_code -eq 0 ]] || fail "--status exited $status_code after the retry: $(cat "$work/status.out")"
curl -s --fail --noproxy '*' -o "$work/expected.mp3" "$site_origin/audio/896/1.mp3" ||
  fail "cannot fetch the audio from the site"
cmp "$work/expected.mp3" "$work/app/青山夜雨录/2.mp3" || fail "2.mp3 differs from the site's audio"

# --- A book whose hand-offs are all refused ------------------------------------------------------

start_program "$work/app" "$work/aria2"
main=$(close_notice) || exit 1
type_link "$main" "$site_origin/books/899.html"
click_start_button "$main"
expect_program_end 40 0 "the program did not end after the refused book"
expect_title "$TITLE - 已完成 4/6 集，失败 2 集" 15
[[ $(pgrep -xf "$work/app/quelvor-downloads") == "$window_pid" ]] || fail "another window was started"
status
[[ $status_code -eq 1 ]] || fail "--status exited $status_code with refused hand-offs: $(cat "$work/status.out")"
grep -q "《无声之书》 已完成 0/2 集，失败 2 集" "$work/status.out" ||
  fail "--status does not show the refused book: $(cat "$work/status.out")"

echo "downloads window: all checks passed"
