#!/usr/bin/env bash
# The terminal program, quelvor-cli, against the stand-in site, without a display. With a
# recording hand-off library beside it: the requests, hand-offs, output and exit code of one book,
# of two books in a row with --folder, of an empty address, of a missing library, of --site (and
# a wrong one), of addresses that give no book, of SIGINT and SIGTERM in the middle of a book, and
# its one-line progress on a terminal. With the real hand-off library and the aria2 daemon it
# starts: --wait, which ends with 0 once every file has arrived, with 5 and a summary naming the
# failed episode when one audio file answers 404, and with 4 when the library refused the
# hand-offs.
#
# Usage: cli_test.sh QUELVOR_CLI RECORDING_CIDM.so CIDM.so SITE_ORIGIN
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

cli=$1 recording=$2 library=$3 origin=$4
port=$(origin_port "$origin") || exit $?
# No display, so that the hand-off library starts no downloads window; nothing but the test's own
# settings and the library's own aria2, keeping its state in $work/aria2.
start_xvfb() { :; }
enter_sandbox "$@"
unset DISPLAY LD_LIBRARY_PATH
export XDG_CONFIG_HOME=$work/config QUELVOR_ARIA2_STATE=$work/aria2 QUELVOR_ARIA2_RPC=''
export QUELVOR_ARIA2_SECRET='' QUELVOR_RECORDED_HAND_OFFS=$work/recorded
aria2_state=$work/aria2

# What the program said last, in place of the display's windows that desktop.sh would list.
fail_context() {
  local file
  for file in out err; do
    if [[ -s ${work:-}/$file ]]; then
      echo "--- $file" >&2
      tail -n 20 "$work/$file" >&2
    fi
  done
}

readonly MOBILE_AGENT="Mozilla/5.0 (Linux; Android 4.3; Nexus 7 Build/JSS15Q) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/42.0.2307.2 Mobile Safari/537.36"

cat >"$work/books.json" <<'JSON'
{"books": [
  {"id": "896", "title": "青山夜雨录", "encoding": "gbk", "episodes": 3},
  {"id": "897", "title": "星河旅人手记", "encoding": "utf-8", "episodes": 2},
  {"id": "898", "title": "慢书", "episodes": 10, "player_page_delay": 1},
  {"id": "899", "title": "无声之书", "episodes": 2, "empty_audio_address": true}
]}
JSON
# The audio paths that answer 404, read at each request.
export E2E_ABSENT_AUDIO=$work/absent
: >"$E2E_ABSENT_AUDIO"
start_site "$work/books.json" "$port" || fail "the site did not start: $(cat "$work/site.log")"

# The program beside the recording library, beside the real one, and alone.
for kind in recording real bare; do mkdir -p "$work/$kind" && cp "$cli" "$work/$kind/quelvor-cli"; done
cp "$recording" "$work/recording/CIDM.so"
cp "$library" "$work/real/CIDM.so"
mkdir -p "$work/here" "$work/books"
here=$(cd "$work/here" && pwd -P)
books=$(cd "$work/books" && pwd -P)

# Runs the program of folder $1 from $work/here with the other arguments, for at most 60 seconds.
# Its output goes to $work/out and $work/err, its exit code to $status, the paths the site was
# asked for meanwhile to $work/requests, and the hand-offs recorded, in UTF-8, to $work/hand-offs.
run_cli() {
  local program=$work/$1/quelvor-cli before
  shift
  before=$(wc -l <"$work/site.log")
  : >"$work/recorded"
  (cd "$work/here" && timeout 60 "$program" "$@" >"$work/out" 2>"$work/err")
  status=$?
  collect "$before"
}

collect() {
  tail -n +$(($1 + 1)) "$work/site.log" | sed -n 's/^.*"GET \([^ ]*\) HTTP\/[0-9.]*" .*$/\1/p' \
    >"$work/requests"
  iconv -f GBK -t UTF-8 "$work/recorded" >"$work/hand-offs" || fail "a hand-off is not GBK"
}

expect_status() {
  [[ $status -eq $1 ]] || fail "$2: exit code $status, not $1
stdout: $(cat "$work/out")
stderr: $(cat "$work/err")"
}

expect_file() {
  [[ $(cat "$2") == "$3" ]] || fail "$1: $(basename "$2") is
$(cat "$2")
expected:
$3"
}

# The paths the site is asked for by the job for book $1 of $2 episodes.
book_requests() {
  echo "/books/$1.html"
  for ((n = 0; n < $2; n++)); do echo "/playbook/?$1-0-$n.html"; done
}

# The hand-offs of book $1 of $2 episodes, titled $3, into folder $4, from the site $5.
book_hand_offs() {
  for ((n = 0; n < $2; n++)); do
    echo "[$5/audio/$1/$n.mp3] [][][][][] [$4\\$3\\] [$((n + 1)).mp3] [$MOBILE_AGENT] 1"
  done
}

# --- One book, output not a terminal: plain lines ------------------------------------------------

run_cli recording "$origin/books/896.html"
expect_status 0 "one book"
expect_file "one book" "$work/requests" "$(book_requests 896 3)"
expect_file "one book" "$work/hand-offs" "$(book_hand_offs 896 3 青山夜雨录 "$here" "$site_origin")"
expect_file "one book" "$work/out" "$origin/books/896.html
青山夜雨录    1/3  $origin/playbook/?896-0-0.html
青山夜雨录    2/3  $origin/playbook/?896-0-1.html
青山夜雨录    3/3  $origin/playbook/?896-0-2.html
《青山夜雨录》：3 集已交给下载管理器，文件夹 $here/青山夜雨录"
expect_file "one book" "$work/err" ""

# --- Two books in a row, into the folder given --------------------------------------------------

run_cli recording --folder ../books "$origin/books/896.html" "$origin/books/897.html"
expect_status 0 "two books"
expect_file "two books" "$work/requests" "$(book_requests 896 3; book_requests 897 2)"
expect_file "two books" "$work/hand-offs" "$(
  book_hand_offs 896 3 青山夜雨录 "$books" "$site_origin"
  book_hand_offs 897 2 星河旅人手记 "$books" "$site_origin"
)"

# --- An empty address: the message, the next book all the same, exit code 1 ---------------------

run_cli recording "" "$origin/books/897.html"
expect_status 1 "an empty address"
expect_file "an empty address" "$work/err" "quelvor-cli：信息：请输入链接"
expect_file "an empty address" "$work/requests" "$(book_requests 897 2)"
expect_file "an empty address" "$work/hand-offs" \
  "$(book_hand_offs 897 2 星河旅人手记 "$here" "$site_origin")"

# --- Addresses that give no book: told, nothing handed over, the next book all the same, exit 6 --

run_cli recording "$origin/books/995.html" "$origin/" "http://127.0.0.1:1/books/896.html" \
  "$origin/books/897.html"
expect_status 6 "no book"
expect_file "no book" "$work/err" "quelvor-cli：错误：没有读到书：$origin/books/995.html

网站答复：404 Not Found
quelvor-cli：错误：没有读到书：$origin/

这个页面不是书页
quelvor-cli：错误：没有读到书：http://127.0.0.1:1/books/896.html

连接不上网站：网站无法访问、拒绝了连接，或连接超时。"
expect_file "no book" "$work/requests" "/books/995.html
/
$(book_requests 897 2)"
expect_file "no book" "$work/hand-offs" "$(book_hand_offs 897 2 星河旅人手记 "$here" "$site_origin")"
[[ $(ls -A "$work/here") == "" ]] || fail "no book: the folder holds $(ls -A "$work/here")"

# --- No hand-off library: the fatal message at the first hand-off, exit code 2 -------------------

run_cli bare "$origin/books/896.html" "$origin/books/897.html"
expect_status 2 "no library"
expect_file "no library" "$work/err" \
  "quelvor-cli：错误：无法从 CIDM.so 调用函数 sendToIdm_xyyx，程序将退出。"
expect_file "no library" "$work/requests" "$(book_requests 896 1)"
[[ $(ls -A "$work/here") == "" ]] || fail "no library: the folder holds $(ls -A "$work/here")"

# --- --site: the episode pages come from the site given ------------------------------------------

python3 -B "$E2E_DIR/logged_site.py" --port 0 --books "$work/books.json" >"$work/mirror.origin" \
  2>"$work/mirror.log" &
mirror_pid=$!
wait_until 10 test -s "$work/mirror.origin" || fail "the second site did not start"
mirror=$(head -n1 "$work/mirror.origin")
run_cli recording --site "$mirror" "$origin/books/897.html"
expect_status 0 "--site"
expect_file "--site" "$work/requests" "/books/897.html"
[[ $(grep -c '"GET /playbook/?897-0-[01].html ' "$work/mirror.log") -eq 2 ]] ||
  fail "--site: the second site was asked for $(cat "$work/mirror.log")"
expect_file "--site" "$work/hand-offs" "$(book_hand_offs 897 2 星河旅人手记 "$here" "$mirror")"
stop_pid "$mirror_pid"

run_cli recording --site "$origin/" "$origin/books/896.html"
expect_status 1 "a wrong --site"
grep -q -- "--site 应为" "$work/err" || fail "a wrong --site: $(cat "$work/err")"
expect_file "a wrong --site" "$work/requests" ""

# --- SIGINT and SIGTERM while an episode page is read: no request after it, exit code 3 ----------

for signal in INT TERM; do
  before=$(wc -l <"$work/site.log")
  # Emptied here: the background job below opens them only when it runs.
  : >"$work/recorded"
  : >"$work/out"
  # A shell starts a program in the background with SIGINT ignored: the program's own handler
  # would then never be installed.
  (cd "$work/here" && exec timeout 60 env --default-signal=INT "$work/recording/quelvor-cli" \
    "$origin/books/898.html" "$origin/books/896.html" >"$work/out" 2>"$work/err") &
  pid=$!
  reading_second() { grep -q "慢书    2/10" "$work/out"; }
  wait_until 20 reading_second || fail "SIG$signal: the second episode was not reached"
  # The program runs under timeout, which $pid is.
  kill -"$signal" "$(pgrep -P "$pid")" || fail "SIG$signal: no program to signal"
  answered=$(grep -c '"GET /playbook/' <(tail -n +$((before + 1)) "$work/site.log"))
  status=0
  wait "$pid" || status=$?
  collect "$before"
  expect_status 3 "SIG$signal"
  grep -q "^quelvor-cli：收到 SIG$signal，已停止" "$work/err" || fail "SIG$signal: $(cat "$work/err")"
  read_pages=$(grep -c '^/playbook/' "$work/requests")
  ((read_pages <= answered + 1)) ||
    fail "SIG$signal: $read_pages episode pages read, $answered of them before the signal"
  grep -q '896' "$work/requests" && fail "SIG$signal: the next book was begun"
  handed=$(wc -l <"$work/hand-offs")
  ((handed >= 1 && handed <= read_pages)) ||
    fail "SIG$signal: $handed hand-offs after $read_pages episode pages"
done

# --- On a terminal: one line rewritten in place --------------------------------------------------

(cd "$work/here" && timeout 60 script -qec "'$work/recording/quelvor-cli' '$origin/books/896.html'" \
  /dev/null >"$work/terminal" 2>&1)
status=$?
expect_status 0 "on a terminal"
for part in $'\r青山夜雨录    2/3' $'\e[K\r青山夜雨录    3/3' $'\r\e[K《青山夜雨录》：3 集'; do
  grep -qF "$part" "$work/terminal" || fail "on a terminal: no \"$part\" in $(cat -A "$work/terminal")"
done
[[ $(tr -cd '\n' <"$work/terminal" | wc -c) -eq 1 ]] ||
  fail "on a terminal: more than one line: $(cat -A "$work/terminal")"

# --- --wait: every file arrived -----------------------------------------------------------------

run_cli real --wait --folder ../books "$origin/books/896.html"
expect_status 0 "--wait"
grep -q "^《青山夜雨录》：已完成 3/3 集，文件夹 $books/青山夜雨录$" "$work/out" &&
  grep -q "^全部 3 集已下载完成。$" "$work/out" || fail "--wait: $(cat "$work/out")"
# Arrived means there, whole.
for ((n = 0; n < 3; n++)); do
  curl -s --fail --noproxy '*' -o "$work/expected.mp3" "$site_origin/audio/896/$n.mp3" ||
    fail "cannot fetch episode $n from the site"
  cmp "$work/expected.mp3" "$books/青山夜雨录/$((n + 1)).mp3" || fail "--wait: $((n + 1)).mp3 differs"
done

# --- --wait: one audio answers 404 --------------------------------------------------------------

echo "/audio/897/1.mp3" >"$E2E_ABSENT_AUDIO"
run_cli real --wait --folder ../books "$origin/books/897.html"
expect_status 5 "--wait with a 404"
grep -q "^《星河旅人手记》：已完成 1/2 集，失败 1 集" "$work/out" &&
  grep -q "^  失败：2.mp3：.*404" "$work/out" || fail "--wait with a 404: $(cat "$work/out")"

# --- --wait: hand-offs the real library refuses, found in its journal --------------------------

run_cli real --wait "$origin/books/899.html"
expect_status 4 "refused hand-offs"
grep -q "^《无声之书》：2 集已交给下载管理器，其中 2 集未能排队" "$work/out" &&
  grep -q "^  失败：2.mp3：这一集的页面里没有音频地址，无法下载$" "$work/out" ||
  fail "refused hand-offs: $(cat "$work/out")"
grep -q "^quelvor-cli：《无声之书》：1.mp3 这一集的页面里没有音频地址，无法下载；交接库 CIDM.so 未能排队（结果 1）" \
  "$work/err" || fail "refused hand-offs: $(cat "$work/err")"

# --- --wait with uGet as the download manager: refused at the start, nothing read --------------

mkdir -p "$XDG_CONFIG_HOME/quelvor"
printf '[downloads]\nmanager = uget\n' >"$XDG_CONFIG_HOME/quelvor/settings.ini"
run_cli real --wait "$origin/books/896.html"
rm "$XDG_CONFIG_HOME/quelvor/settings.ini"
expect_status 1 "--wait with uGet"
grep -q "^quelvor-cli：--wait：设置文件 .* 选择了 uGet" "$work/err" ||
  fail "--wait with uGet: $(cat "$work/err")"
expect_file "--wait with uGet" "$work/requests" ""

echo "quelvor-cli: all checks passed"
