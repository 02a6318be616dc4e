#!/usr/bin/env bash
# A book is complete only when it is: the real program hands over a book of 8 episodes whose
# episode pages come slowly, beside the real hand-off library, its aria2 and the downloads window
# with a notification service of the test's own.
# - While the book is being handed over, neither `quelvor-downloads --status` nor the window's
#   title counts it complete, whatever has arrived: every one of its 8 episodes counts.
# - Once all 8 have arrived, its completion is notified exactly once.
# - A second book whose window is closed part-way is shown as stopped, with the episodes never
#   handed over, and is never notified as complete.
#
# Usage: book_progress_test.sh PROGRAM CIDM.so SITE_ORIGIN DOWNLOADS NOTIFICATION_SERVICE BUS_CONFIG
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3 downloads=$4 notification_service=$5 bus_config=$6
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

readonly TITLE="Quelvor 下载"

cat >"$work/books.json" <<'JSON'
{"books": [
  {"id": "900", "title": "慢慢读", "encoding": "gbk", "episodes": 8, "player_page_delay": 0.4},
  {"id": "901", "title": "半途书", "encoding": "gbk", "episodes": 8, "player_page_delay": 0.4}
]}
JSON

start_notification_service "$bus_config" "$notification_service"
start_site "$work/books.json" "$port" || fail "the site did not start: $(cat "$work/site.log")"
install_program "$work/app" "$program" "$library"
cp "$downloads" "$work/app/quelvor-downloads"

status() {
  QUELVOR_ARIA2_STATE=$work/aria2 QUELVOR_ARIA2_RPC='' QUELVOR_ARIA2_SECRET='' \
    "$work/app/quelvor-downloads" --status >"$work/status.out" 2>&1
}
notified() { grep -qF "$1" "$work/notifications" 2>/dev/null; }

# --- A slow book: nothing is complete before 8 of 8 ----------------------------------------------

start_program "$work/app" "$work/aria2"
main=$(close_notice) || exit 1
type_link "$main" "$site_origin/books/900.html"
click_start_button "$main"
window=$(await_window 20 "$TITLE" prefix) || fail "no downloads window after the first hand-off"

seen_handing_over=0
while program_running; do
  status
  if grep -q "《慢慢读》" "$work/status.out"; then
    grep -q "《慢慢读》 已完成 [0-8]/8 集" "$work/status.out" ||
      fail "--status does not count every episode: $(cat "$work/status.out")"
    grep -q "正在交给下载管理器" "$work/status.out" && seen_handing_over=1
  fi
  notified "全部" && program_running && fail "complete before the last hand-off: $(cat "$work/notifications")"
  sleep 0.3
done
expect_program_end 5 0 "the program did not end after the last episode"
((seen_handing_over)) || fail "--status never told the book was being handed over"

title_is() { [[ $(window_title "$window") == "$1" ]]; }
wait_until 30 title_is "$TITLE - 已完成 8/8 集" ||
  fail "the window's title is \"$(window_title "$window")\""
wait_until 10 notified "下载完成|《慢慢读》全部 8 集已下载完成" ||
  fail "no notification of the completed book: $(cat "$work/notifications" 2>/dev/null)"
sleep 3
[[ $(grep -c "下载完成" "$work/notifications") -eq 1 ]] ||
  fail "the completion was notified more than once: $(cat "$work/notifications")"

# --- A book stopped part-way: stopped, never complete --------------------------------------------

start_program "$work/app" "$work/aria2"
main=$(close_notice) || exit 1
type_link "$main" "$site_origin/books/901.html"
click_start_button "$main"
at_episode_three() { [[ $(window_name "$main") == "半途书    3/8" ]]; }
wait_until 20 at_episode_three || fail "the third episode was not reached: $(window_name "$main")"
xdo windowfocus --sync "$main" key Escape
expect_program_end 10 0 "the program did not end once its window was closed"

stopped_told() { status && grep -q "《半途书》 已完成 [0-3]/8 集，交接已停止（[56] 集未交出）" "$work/status.out"; }
wait_until 10 stopped_told || fail "--status does not tell the stopped book: $(cat "$work/status.out")"
# Its episodes handed over arrive; the book is still not complete.
arrived() { status && grep -q "《半途书》 已完成 \([23]\)/8 集" "$work/status.out"; }
wait_until 20 arrived || fail "the handed-over episodes did not arrive: $(cat "$work/status.out")"
sleep 3
notified "《半途书》全部" && fail "the stopped book was notified as complete: $(cat "$work/notifications")"

echo "book progress: all checks passed"
