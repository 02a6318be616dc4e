#!/usr/bin/env bash
# A whole book through the real program, the real hand-off library and the aria2 daemon it
# starts: every episode arrives byte for byte in the folder named after the title, fetched with
# the mobile user agent; the caption shows each episode in turn; the program ends by itself
# with exit code 0.
#
# Usage: download_test.sh PROGRAM CIDM.so SITE_ORIGIN CASE
#   CASE gbk:   the book of the link box's default text, pages in code page 936;
#   CASE utf8:  a link typed into the link box, pages in UTF-8.
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

program=$1 library=$2 origin=$3 case=$4
port=$(origin_port "$origin") || exit $?
enter_sandbox "$@"

readonly MOBILE_AGENT="Mozilla/5.0 (Linux; Android 4.3; Nexus 7 Build/JSS15Q) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2307.2 Mobile Safari/537.36"

case $case in
  gbk) id=896 title=青山夜雨录 episodes=4 link="" ;;
  utf8) id=897 title=星河旅人手记 episodes=3 link="$origin/books/897.html" ;;
  *) fail "unknown case $case" ;;
esac

# Each player page takes a moment, so that every caption stays long enough to be seen.
cat >"$work/books.json" <<EOF
{"books": [
  {"id": "896", "title": "青山夜雨录", "encoding": "gbk", "episodes": 4, "player_page_delay": 0.7},
  {"id": "897", "title": "星河旅人手记", "encoding": "utf-8", "episodes": 3, "player_page_delay": 0.7}
]}
EOF

start_site_and_program "$port" "$work/books.json" "$work/app" "$program" "$library"

main=$(close_notice) || exit 1
[[ -z $link ]] || type_link "$main" "$link"

# Every change of the caption, from before the click to the window's end, with the number of
# player pages the site had answered when it was seen.
(xprop -spy -id "$main" -notype _NET_WM_NAME 2>/dev/null |
  while IFS= read -r line; do
    printf '%s | %s\n' "$line" "$(grep -c '"GET /playbook/' "$work/site.log")"
  done) >"$work/captions" &
spy_pid=$!
sleep 0.3
click_start_button "$main"

# Each caption is also the window's legacy name and its icon names, all in UTF-8: a caption is
# looked at until all four names agree on one.
last_names=""
names_follow_caption() {
  local names caption p
  names=$(xprop -id "$main" _NET_WM_NAME WM_NAME _NET_WM_ICON_NAME WM_ICON_NAME 2>/dev/null) ||
    return 1
  last_names=$names
  caption=$(sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p' <<<"$names")
  [[ $caption == "$title    "*"/$episodes" ]] || return 1
  for p in WM_NAME _NET_WM_ICON_NAME WM_ICON_NAME; do
    grep -qxF "$p(UTF8_STRING) = \"$caption\"" <<<"$names" || return 1
  done
}
wait_until 20 names_follow_caption || fail "the window's names do not follow its caption:
$last_names"

expect_program_end 40 0 "the program did not end after the last episode"
# xprop ends with the window; then the last caption is in the file.
spy_ended() { ! kill -0 "$spy_pid" 2>/dev/null; }
wait_until 5 spy_ended || stop_pid "$spy_pid"
if grep -q '^CIDM:' "$work/program.err"; then
  fail "the hand-off library reported: $(cat "$work/program.err")"
fi

# --- The caption showed each episode while its page was read ----------------------------------

# An episode's caption is shown before its player page is answered, which takes a while.
expected_captions=$(
  echo "$CAPTION | 0"
  for ((k = 1; k <= episodes; k++)); do echo "$title    $k/$episodes | $((k - 1))"; done
)
shown_captions=$(sed -n 's/^_NET_WM_NAME = "\(.*\)" | \([0-9]*\)$/\1 | \2/p' "$work/captions" |
  awk -F' [|] ' '$1 != previous { print; previous = $1 }')
[[ $shown_captions == "$expected_captions" ]] ||
  fail "captions shown (| player pages answered by then):
$shown_captions
expected:
$expected_captions"

# --- The files arrived, byte for byte, and nothing else ----------------------------------------

wait_until 30 aria2_idle "$work/aria2" || fail "aria2 did not finish the downloads"
folder="$work/app/$title"
[[ -d $folder ]] || fail "no folder $title beside the program: $(ls -A "$work/app")"
expected_files=$(for ((k = 1; k <= episodes; k++)); do echo "$k.mp3"; done | sort)
[[ $(ls -A "$folder" | sort) == "$expected_files" ]] ||
  fail "the book folder holds: $(ls -A "$folder" | tr '\n' ' ')"

# --- What reached the site ---------------------------------------------------------------------

[[ $(site_requests "/books/" | cut -d' ' -f1) == "/books/$id.html" ]] ||
  fail "the book page was not read exactly once: $(site_requests /books/)"
for ((n = 0; n < episodes; n++)); do
  [[ $(site_requests "/playbook/" | grep -c "^/playbook/?$id-0-$n\.html ") -eq 1 ]] ||
    fail "player page $n was not read exactly once"
  site_requests "/audio/$id/$n.mp3" | grep -q . || fail "episode $n's audio was never requested"
done
# The download manager fetched every audio file as the mobile browser.
audio_agents=$(site_requests "/audio/" | sed 's/^[^ ]* UA=//' | sort -u)
[[ $audio_agents == "$MOBILE_AGENT" ]] || fail "audio requested as: $audio_agents"

for ((k = 1; k <= episodes; k++)); do
  curl -s --fail --noproxy '*' -A e2e-check -o "$work/expected.mp3" \
    "$site_origin/audio/$id/$((k - 1)).mp3" || fail "cannot fetch episode $k from the site"
  cmp "$work/expected.mp3" "$folder/$k.mp3" || fail "$k.mp3 differs from the site's audio"
done

echo "download ($case): all checks passed"
