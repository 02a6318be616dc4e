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

start_site_and_program "$port" "" "$work/app" "$program" "$library"

main=$(close_notice) || exit 1
type_link "$main" ""
click_start_button "$main"

message=$(await_window 10 "$MESSAGE_TITLE") || fail "no message titled $MESSAGE_TITLE"
[[ $(window_name "$main") == "$CAPTION" ]] || fail "the caption changed: $(window_name "$main")"
xdo windowfocus --sync "$message" key Return
wait_until 10 no_window_named "$MESSAGE_TITLE" || fail "Enter did not close the message"
program_running || fail "the program ended with the message"

xdo windowfocus --sync "$main" key Escape
expect_program_end 10 0 "Esc did not end the program"

# The job never began: the hand-off library was not needed, nor a download manager started.
expect_nothing_fetched "$work/app"

echo "empty link: all checks passed"
