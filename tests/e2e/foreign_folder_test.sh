#!/usr/bin/env bash
# The program stored in a folder whose name holds characters that code page 936 lacks (Korean
# here): the start button shows the message titled "错误" naming the folder as it can be shown,
# reads nothing from the site and hands nothing over, and once the message is closed the
# program ends with the fatal exit code 1. No folder appears anywhere in its place.
#
# Usage: foreign_folder_test.sh PROGRAM CIDM.so SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

app="$work/app-도서"
start_site_and_program "$port" "" "$app" "$program" "$library"

main=$(close_notice) || exit 1
click_start_button "$main"

fatal=$(await_window 20 "$FATAL_TITLE") || fail "no message titled $FATAL_TITLE"
program_running || fail "the program ended before the message was closed"
xdo windowfocus --sync "$fatal" key Return
expect_program_end 10 1 "the program did not end once the message was closed"

expect_nothing_fetched "$app"
[[ $(ls -A "$work" | grep -c '^app') -eq 1 ]] || fail "another folder appeared: $(ls -A "$work")"

echo "folder outside the code page: all checks passed"
