#!/usr/bin/env bash
# The window closed while a slow book is being read: the job stops at once, reads no page after
# the one it was reading, and the program ends with exit code 0 (no crash, nor a sanitizer
# report).
#
# Usage: close_during_job_test.sh PROGRAM CIDM.so SITE_ORIGIN HOW
#   HOW close_box: the close box, as a window manager sends it (WM_DELETE_WINDOW);
#   HOW esc:       the Esc key.
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3 how=$4
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

readonly EPISODES=20
cat >"$work/books.json" <<EOF2
{"books": [{"id": "896", "title": "慢书", "episodes": $EPISODES, "player_page_delay": 1}]}
EOF2

start_site_and_program "$port" "$work/books.json" "$work/app" "$program" "$library"

main=$(close_notice) || exit 1
click_start_button "$main"
# The second episode's player page is being read.
await_window 20 "慢书    2/$EPISODES" >/dev/null || fail "the job did not reach episode 2"

case $how in
  close_box) python3 -B "$E2E_DIR/wm_close.py" "$main" || fail "cannot send WM_DELETE_WINDOW" ;;
  esc) xdo windowfocus --sync "$main" key Escape ;;
  *) fail "unknown way to close: $how" ;;
esac
# Player pages answered by the time the window had been asked to close.
answered=$(grep -c '"GET /playbook/' "$work/site.log")

expect_program_end 20 0 "the program did not end after the window was closed"

# The job stopped: at most the page being read when the window was closed came after that.
read_pages=$(grep -c '"GET /playbook/' "$work/site.log")
((read_pages <= answered + 1)) ||
  fail "$read_pages player pages were read, $answered of them before the window was closed"

echo "close during job ($how): all checks passed"
