#!/usr/bin/env bash
# The aria2 the downloads go to, when it is gone or does not answer. With the terminal program,
# quelvor-cli, the real hand-off library and the downloads program, without a display:
# - the library's own aria2 is killed outright while the episodes of a book are half fetched:
#   `quelvor-downloads --status` started afterwards brings its saved queue back (a new daemon
#   loads it), lists the episodes and they arrive whole, with no further hand-off;
# - the settings name an aria2 that does not answer: the hand-offs fail (exit code 4), nothing
#   reaches the book's folder, the library's own aria2 is not started, and --status exits 1
#   naming the failure; with `fallback = local` the same book goes to the own aria2 and --status
#   notes that it did.
#
# Usage: aria2_outage_test.sh QUELVOR_CLI CIDM.so SITE_ORIGIN DOWNLOADS
set -uo pipefail
source "$(dirname "$0")/desktop.sh"

cli=$1 library=$2 origin=$3 downloads=$4
port=$(origin_port "$origin") || exit $?
# No display: the library starts no downloads window, and --status is what is read.
start_xvfb() { :; }
enter_sandbox "$@"
unset DISPLAY LD_LIBRARY_PATH
# Nothing in the environment names an aria2: the settings file of the test's own does.
export XDG_CONFIG_HOME=$work/config
unset QUELVOR_ARIA2_RPC QUELVOR_ARIA2_SECRET QUELVOR_ARIA2_FALLBACK

fail_context() {
  local file
  for file in out err status.out site.log; do
    if [[ -s ${work:-}/$file ]]; then
      echo "--- $file" >&2
      tail -n 20 "$work/$file" >&2
    fi
  done
}

cat >"$work/books.json" <<'JSON'
{"books": [
  {"id": "896", "title": "青山夜雨录", "encoding": "gbk", "episodes": 3},
  {"id": "897", "title": "星河旅人手记", "encoding": "utf-8", "episodes": 2}
]}
JSON

# The stand-in site, whose audio paths listed in $E2E_HELD_AUDIO (read at each request) send
# their first 100 bytes, then nothing more for as long as they are listed: downloads begun but
# unfinished. A request for a range is answered as usual.
cat >"$work/held_site.py" <<PYTHON
import os, sys, time
sys.path.insert(0, "$E2E_DIR")
import logged_site
sample_site = logged_site.sample_site
answer = sample_site.Handler.send_audio

def listed():
    try:
        with open(os.environ["E2E_HELD_AUDIO"], encoding="utf-8") as paths:
            return {line.strip() for line in paths}
    except FileNotFoundError:
        return set()

def send_audio(self, data, send_body):
    path = self.path.split("?", 1)[0]
    if self.headers["Range"] or path not in listed():
        return answer(self, data, send_body)
    self.send_response(200)
    self.send_header("Content-Type", "audio/mpeg")
    self.send_header("Content-Length", str(len(data)))
    self.end_headers()
    self.wfile.write(data[:100])
    self.wfile.flush()
    end = time.monotonic() + 60
    while path in listed() and time.monotonic() < end:
        time.sleep(0.1)
    self.close_connection = True

sample_site.Handler.send_audio = send_audio
sys.exit(sample_site.main())
PYTHON
export E2E_HELD_AUDIO=$work/held
printf '/audio/896/0.mp3\n/audio/896/1.mp3\n/audio/896/2.mp3\n' >"$E2E_HELD_AUDIO"
python3 -B "$work/held_site.py" --port "$port" --books "$work/books.json" >"$work/site.origin" \
  2>"$work/site.log" &
site_pid=$!
wait_until 10 site_answered
site_origin=$(head -n1 "$work/site.origin")
[[ -n $site_origin ]] || fail "the site did not start: $(cat "$work/site.log")"

mkdir -p "$work/app" "$work/books"
cp "$cli" "$work/app/quelvor-cli"
cp "$library" "$work/app/CIDM.so"
cp "$downloads" "$work/app/quelvor-downloads"
books=$(cd "$work/books" && pwd -P)

# Runs quelvor-cli on the book $1 into $work/books with the library's state in $aria2_state and
# the other arguments; its output goes to $work/out and $work/err, its exit code to $status.
run_cli() {
  local book=$1
  shift
  (cd "$work/app" && QUELVOR_ARIA2_STATE=$aria2_state timeout 60 ./quelvor-cli "$@" \
    --folder "$books" "$site_origin/books/$book.html" >"$work/out" 2>"$work/err")
  status=$?
}

# What --status tells with the state folder $aria2_state, in $work/status.out and $status_code.
status() {
  QUELVOR_ARIA2_STATE=$aria2_state timeout 60 "$work/app/quelvor-downloads" --status \
    >"$work/status.out" 2>&1
  status_code=$?
}

# Checks that the file $1 of the book folder is whole: the site's audio $2.
expect_arrived() {
  curl -s --fail --noproxy '*' -o "$work/expected.mp3" "$site_origin$2" ||
    fail "cannot fetch $2 from the site"
  cmp "$work/expected.mp3" "$1" || fail "$1 differs from the site's $2"
}

# --- The own aria2 killed with episodes half fetched ---------------------------------------------

aria2_state=$work/aria2
session=$aria2_state/aria2-session/aria2.session
run_cli 896
[[ $status -eq 0 ]] || fail "the book was not handed over: exit code $status: $(cat "$work/err")"
first=$(own_aria2_pid "$aria2_state") || fail "the library's own aria2 does not run"
# Every episode begun, and in the saved queue (saved every second).
begun() { [[ $(grep -c '"GET /audio/896/' "$work/site.log") -eq 3 ]]; }
wait_until 20 begun || fail "the episodes were not begun"
saved() { [[ $(grep -c '^http' "$session" 2>/dev/null) -eq 3 ]]; }
wait_until 10 saved || fail "the saved queue does not name the episodes: $(cat "$session")"
kill -KILL "$first"
wait_until 10 bash -c "! kill -0 $first 2>/dev/null" || fail "the own aria2 did not end"
: >"$E2E_HELD_AUDIO"
for ((n = 1; n <= 3; n++)); do
  if cmp -s <(curl -s --noproxy '*' "$site_origin/audio/896/$((n - 1)).mp3") \
    "$books/青山夜雨录/$n.mp3"; then
    fail "$n.mp3 was whole before the daemon was killed"
  fi
done

# No hand-off since: --status brings the saved queue back, and the episodes arrive.
status
second=$(own_aria2_pid "$aria2_state") ||
  fail "--status did not bring the saved queue back: $(cat "$work/status.out")"
[[ $second != "$first" ]] || fail "the killed aria2 is still recorded"
grep -q "《青山夜雨录》 已完成 [0-3]/3 集" "$work/status.out" ||
  fail "--status does not list the saved episodes: $(cat "$work/status.out")"
all_arrived() {
  status
  [[ $status_code -eq 0 ]] && grep -q "《青山夜雨录》 已完成 3/3 集" "$work/status.out"
}
wait_until 30 all_arrived || fail "the saved episodes did not arrive: $(cat "$work/status.out")"
[[ $(own_aria2_pid "$aria2_state") == "$second" ]] || fail "--status started another aria2"
for ((n = 1; n <= 3; n++)); do
  expect_arrived "$books/青山夜雨录/$n.mp3" "/audio/896/$((n - 1)).mp3"
done
stop_own_aria2 "$aria2_state"

# --- A named aria2 that does not answer ----------------------------------------------------------

aria2_state=$work/aria2-named
mkdir -p "$XDG_CONFIG_HOME/quelvor"
printf '[aria2]\nrpc = http://127.0.0.1:1/jsonrpc\n' >"$XDG_CONFIG_HOME/quelvor/settings.ini"
run_cli 897 --wait
[[ $status -eq 4 ]] || fail "a named aria2 that does not answer: exit code $status, not 4
stdout: $(cat "$work/out")
stderr: $(cat "$work/err")"
[[ -z $(find "$books/星河旅人手记" -type f 2>/dev/null) ]] ||
  fail "files reached the book's folder: $(find "$books/星河旅人手记" -type f)"
[[ ! -e $aria2_state/aria2.pid ]] || fail "the library's own aria2 was started"
status
[[ ! -e $aria2_state/aria2.pid ]] || fail "--status started the library's own aria2"
[[ $status_code -eq 1 ]] ||
  fail "--status exited $status_code after failed hand-offs: $(cat "$work/status.out")"
grep -q "《星河旅人手记》 已完成 0/2 集，失败 2 集" "$work/status.out" &&
  grep -q "失败：1.mp3：没有可用的 aria2" "$work/status.out" ||
  fail "--status does not name the failure: $(cat "$work/status.out")"

# With the fall-back to this machine: the same book goes to the own aria2, and that is told.
printf '[aria2]\nrpc = http://127.0.0.1:1/jsonrpc\nfallback = local\n' \
  >"$XDG_CONFIG_HOME/quelvor/settings.ini"
run_cli 897 --wait
[[ $status -eq 0 ]] || fail "with fallback = local: exit code $status
stdout: $(cat "$work/out")
stderr: $(cat "$work/err")"
own_aria2_pid "$aria2_state" >/dev/null || fail "with fallback = local: no own aria2 runs"
expect_arrived "$books/星河旅人手记/1.mp3" /audio/897/0.mp3
expect_arrived "$books/星河旅人手记/2.mp3" /audio/897/1.mp3
status
grep -q "设置指定的 aria2 没有回应，已改交本机自带的 aria2" "$work/status.out" ||
  fail "--status does not note the episodes that went to the local aria2: $(cat "$work/status.out")"

echo "aria2 outage: all checks passed"
