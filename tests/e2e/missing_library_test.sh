#!/usr/bin/env bash
# No CIDM.so beside the program (nor anywhere the loader looks): the job reaches the first
# hand-off, shows the fatal message titled "错误", and once it is closed the program ends with
# the fatal exit code 1, having handed over nothing.
#
# Usage: missing_library_test.sh PROGRAM SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 origin=$2
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"
unset LD_LIBRARY_PATH

start_site_and_program "$port" "" "$work/app" "$program"

main=$(close_notice) || exit 1
click_start_button "$main"

fatal=$(await_window 20 "$FATAL_TITLE") || fail "no message titled $FATAL_TITLE"
# The message came at the first hand-off: the caption shows the first episode.
[[ $(window_name "$main") == "青山夜雨录    1/5" ]] || fail "the caption is $(window_name "$main")"
[[ $(grep -o '"GET [^ ]*' "$work/site.log") == '"GET /books/896.html
"GET /playbook/?896-0-0.html' ]] || fail "the site saw: $(grep '"GET' "$work/site.log")"
program_running || fail "the program ended before the message was closed"

xdo windowfocus --sync "$fatal" key Return
expect_program_end 10 1 "the program did not end once the fatal message was closed"
[[ $(ls -A "$work/app") == quelvor ]] || fail "the program's folder holds more: $(ls -A "$work/app")"

echo "missing library: all checks passed"
