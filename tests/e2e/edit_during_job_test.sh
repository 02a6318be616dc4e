#!/usr/bin/env bash
# An edit of the link box made while the book page is being read counts: the window events that
# came in meanwhile are dispatched at the request's own event points, as the page arrives, so the
# book number is taken from the edited link and the episodes are read from the book it names. The
# program then ends by itself with exit code 0.
#
# Usage: edit_during_job_test.sh PROGRAM CIDM.so SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

# The default link's book page takes a while; the book the edit names has more episodes.
cat >"$work/books.json" <<EOF
{"books": [
  {"id": "896", "title": "慢书", "episodes": 2, "book_page_delay": 3},
  {"id": "897", "title": "别书", "episodes": 5}
]}
EOF

start_site_and_program "$port" "$work/books.json" "$work/app" "$program" "$library"
main=$(close_notice) || exit 1
click_start_button "$main"

# The book page is being read once the program holds a connection to the site.
connected() {
  [[ -n $(ss -Htn state established "( dport = :$port )" 2>/dev/null) ]]
}
wait_until 10 connected || fail "the program did not request the book page"

# Meanwhile the user clicks into the link box, selects all of it and types another link. The
# program takes no event while it waits for the page.
read -r x y _ < <(window_geometry "$main")
xdo mousemove $((x + 49 + 4)) $((y + 24 + 16)) click 1
xdo key ctrl+a
xdo type --delay 5 "$origin/books/897.html"
connected || fail "the book page arrived before the edit was made; the test proves nothing"

expect_program_end 40 0 "the program did not end after the last episode"

[[ $(site_requests "/books/" | cut -d' ' -f1) == "/books/896.html" ]] ||
  fail "book pages read: $(site_requests /books/)"
# The episode count is the first book's, the book number the edited link's.
expected=$(printf '/playbook/?897-0-%d.html\n' 0 1)
[[ $(site_requests "/playbook/" | cut -d' ' -f1) == "$expected" ]] ||
  fail "player pages read:
$(site_requests /playbook/)
expected:
$expected"

echo "edit during job: all checks passed"
