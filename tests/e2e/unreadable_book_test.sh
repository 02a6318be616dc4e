#!/usr/bin/env bash
# A book address that gives no book: a page the site does not have (404), a page of the site that
# is no book page, and a site that cannot be reached. Each time the job tells it in a message
# titled "错误", hands nothing over and writes nothing into the program's folder; the window stays
# with the caption it had, and Esc ends the program with exit code 0, as after an empty link.
#
# Usage: unreadable_book_test.sh PROGRAM CIDM.so SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

start_site "" "$port" || fail "the site did not start: $(cat "$work/site.log")"
install_program "$work/app" "$program" "$library"

# Nothing listens on port 1 in the test's own network namespace: the connection is refused.
for link in "$site_origin/books/995.html" "$site_origin/" "http://127.0.0.1:1/books/896.html"; do
  before=$(wc -l <"$work/site.log")
  start_program "$work/app" "$work/aria2"
  main=$(close_notice) || exit 1
  type_link "$main" "$link"
  click_start_button "$main"

  message=$(await_window 20 "$FATAL_TITLE") || fail "$link: no message titled $FATAL_TITLE"
  [[ $(window_name "$main") == "$CAPTION" ]] || fail "$link: the caption is $(window_name "$main")"
  requests=$(tail -n +$((before + 1)) "$work/site.log" | grep -o '"GET [^ ]*')
  case $link in
    http://127.0.0.1:1/*) expected="" ;;
    *) expected="\"GET ${link#"$site_origin"}" ;;
  esac
  [[ $requests == "$expected" ]] || fail "$link: the site saw: $requests"
  xdo windowfocus --sync "$message" key Return
  wait_until 10 no_window_named "$FATAL_TITLE" || fail "$link: Enter did not close the message"
  program_running || fail "$link: the program ended with the message"

  xdo windowfocus --sync "$main" key Escape
  expect_program_end 10 0 "$link: Esc did not end the program"
  [[ ! -e $work/aria2 ]] || fail "$link: the hand-off library was used"
  [[ $(ls -A "$work/app" | sort | tr '\n' ' ') == "CIDM.so quelvor " ]] ||
    fail "$link: the program's folder holds more: $(ls -A "$work/app")"
done

echo "unreadable book: all checks passed"
