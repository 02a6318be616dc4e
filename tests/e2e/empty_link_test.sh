#!/usr/bin/env bash
# The start button with an empty link box: the message titled "信息：" and no request to the
# site; the caption stays, the program goes on until Esc, which ends it with exit code 0.
#
# Usage: empty_link_test.sh PROGRAM CIDM.so SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

start_site "" "$port" || fail "the site did not start: $(cat "$work/site.log")"
install_program "$work/app" "$program" "$library"
start_program "$work/app" "$work/aria2"

main=$(close_notice) || exit 1
type_link "$main" ""
click_start_button "$main"

message=$(await_window 10 "$MESSAGE_TITLE") || fail "no message titled $MESSAGE_TITLE"
[[ $(window_name "$main") == "$CAPTION" ]] || fail "the caption changed: $(window_name "$main")"
xdo windowfocus --sync "$message" key Return
wait_until 10 no_window_named "$MESSAGE_TITLE" || fail "Enter did not close the message"
program_running || fail "the program ended with the message"

xdo windowfocus --sync "$main" key Escape
await_program_end 10 || fail "Esc did not end the program"
[[ $program_status -eq 0 ]] || fail "exit code $program_status; stderr: $(cat "$work/program.err")"

requests=$(grep '"[A-Z]* /' "$work/site.log")
[[ -z $requests ]] || fail "requests reached the site: $requests"
# The hand-off library was never needed: no download manager was started.
[[ ! -e $work/aria2 ]] || fail "the hand-off library was used"
[[ $(ls -A "$work/app" | sort | tr '\n' ' ') == "CIDM.so quelvor " ]] ||
  fail "the program's folder holds more: $(ls -A "$work/app")"

echo "empty link: all checks passed"
