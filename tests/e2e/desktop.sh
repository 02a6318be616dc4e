# Shared parts of the end-to-end tests and of the demo (scripts/run.sh), sourced by them: a
# virtual display, the stand-in site, the program run from a folder of its own, its windows,
# the aria2 daemon that the hand-off library starts, and the cleanup of all of it.
#
# A test calls enter_sandbox first; the demo sets $work to a folder of its own. cleanup_all
# stops everything that was started, in reverse order, and is installed as the EXIT trap. It
# also removes $work, unless keep_work=1.

readonly E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly REPO_DIR=$(cd "$E2E_DIR/../.." && pwd)

readonly CAPTION="Quelvor by vostrien1"
readonly NOTICE_TITLE="使用说明"
readonly MESSAGE_TITLE="信息："
readonly FATAL_TITLE="错误"
# The start button inside the main window's client area: x, y, width, height.
readonly BUTTON_X=124 BUTTON_Y=74 BUTTON_W=80 BUTTON_H=24

export LC_ALL=C.UTF-8
# Everything here talks to 127.0.0.1 directly.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# Under LeakSanitizer: what fontconfig keeps until the end is not the program's leak.
export LSAN_OPTIONS="suppressions=$REPO_DIR/tests/app/window/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

xvfb_pid=""
site_pid=""
program_pid=""
program_status=""
aria2_state=""

source "$(dirname "${BASH_SOURCE[0]}")/../support/x11.sh"

fail() {
  echo "FAIL: $*" >&2
  # What the program and the display said, to tell a fault of the program from one of the test.
  local log
  for log in program.err xvfb.log; do
    if [[ -s ${work:-}/$log ]]; then
      echo "--- $log" >&2
      tail -n 20 "$work/$log" >&2
    fi
  done
  echo "--- windows on ${DISPLAY:-}: $(xdotool search --onlyvisible --name '' 2>&1 | tr '\n' ' ')" >&2
  exit 1
}

# --- Running inside a private network ----------------------------------------------------------

# Gives the calling test its sandbox: a folder of its own in $work, then runs the script again
# inside network, PID and mount namespaces of its own, where the loopback interface is up and
# nothing else listens: the port of the program's compiled-in site is free there, whatever runs
# on the machine or in parallel tests. When the script ends there, the kernel ends every process
# left in the namespace, the aria2 daemon included. Exits with 77 (skipped) where namespaces
# cannot be made.
#
# The virtual display runs inside as well, with a socket folder of its own and no lock file, so
# that it neither sees nor disturbs other X servers: a server looking for a free display number
# replaces the socket files of those in use before it finds them taken, and clients in another
# network namespace reach a server only through that file.
enter_sandbox() {
  if [[ ${QUELVOR_E2E_SANDBOX:-} == 1 ]]; then
    work=$QUELVOR_E2E_WORK
    ip link set lo up || fail "cannot bring the loopback interface up"
    mkdir -p /tmp/.X11-unix 2>/dev/null
    mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix || fail "cannot make a private socket folder"
    start_xvfb
    return 0
  fi
  local as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(--map-root-user)
  if ! unshare "${as_root[@]}" --net --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: cannot make a private network namespace here (unshare)" >&2
    exit 77
  fi
  work=$(mktemp -d)
  local status=0
  QUELVOR_E2E_SANDBOX=1 QUELVOR_E2E_WORK=$work QUELVOR_E2E_DISPLAY=$$ \
    unshare "${as_root[@]}" --net --pid --fork --kill-child --mount-proc bash "$0" "$@" ||
    status=$?
  exit "$status"
}

# The port of a site origin on 127.0.0.1 (http://127.0.0.1[:PORT]); exits with 77 (skipped) for
# any other origin, which no test can stand in for.
origin_port() {
  if [[ ! $1 =~ ^http://127\.0\.0\.1(:([0-9]+))?$ ]]; then
    echo "SKIP: the program is built for the site $1, not one on 127.0.0.1" >&2
    exit 77
  fi
  echo "${BASH_REMATCH[2]:-80}"
}

# --- Cleanup -----------------------------------------------------------------------------------

stop_pid() {
  local pid=$1
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  return 0
}

# The aria2 daemon recorded in the hand-off library's state folder, if it is the one started
# with that folder's settings: it runs in a session of its own and outlives the program.
own_aria2_pid() {
  local state=$1 pid
  [[ -n $state && -r $state/aria2.pid ]] || return 1
  pid=$(<"$state/aria2.pid")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qxF -- "--conf-path=$state/aria2.conf" ||
    return 1
  echo "$pid"
}

stop_own_aria2() {
  local state=$1 pid
  pid=$(own_aria2_pid "$state") || return 0
  kill "$pid" 2>/dev/null
  # Not a child of ours: wait for it to go.
  wait_until 10 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid" 2>/dev/null
  return 0
}

cleanup_all() {
  stop_pid "$program_pid"
  stop_own_aria2 "$aria2_state"
  stop_pid "$site_pid"
  stop_pid "$xvfb_pid"
  if [[ -n ${work:-} && ${keep_work:-0} != 1 ]]; then rm -rf "$work"; fi
}

trap cleanup_all EXIT
trap 'exit 1' INT TERM HUP

# --- The display -------------------------------------------------------------------------------

# A virtual display of its own, in $DISPLAY, for at most $xvfb_time_limit seconds.
xvfb_time_limit=120
start_xvfb() {
  # Inside a sandbox: a display in its private socket folder, without a lock file, numbered by the
  # outer script's process id so that the keymap files the servers compile under that number in
  # a folder shared by all do not collide. Elsewhere: the first free display number, which the
  # server picks. Either way the
  # server writes the number once it accepts clients, and it must not reset when its last client
  # goes: the test's own short X calls would otherwise reset it just as the program connects,
  # and the program could not open the display.
  local display=()
  [[ ${QUELVOR_E2E_SANDBOX:-} == 1 ]] && display=(":$QUELVOR_E2E_DISPLAY" -nolock)
  # Should this script be killed outright, Xvfb does not outlive its time.
  timeout "$xvfb_time_limit" Xvfb "${display[@]}" -noreset -displayfd 3 -screen 0 1280x800x24 \
    -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

visible_windows() {
  xdotool search --onlyvisible --class '^Quelvor$' 2>/dev/null
}

# The visible window of the program whose _NET_WM_NAME is $1, or, with a second argument
# "prefix", begins with it.
window_named() {
  local id name
  for id in $(visible_windows); do
    name=$(window_name "$id")
    if [[ $name == "$1" || (${2:-} == prefix && $name == "$1"*) ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

no_window_named() {
  ! window_named "$@" >/dev/null
}

# Waits for the window named $2 (see window_named for $3) for at most $1 seconds; prints its id.
await_window() {
  wait_until "$1" window_named "$2" ${3:+"$3"} >/dev/null || return 1
  window_named "$2" ${3:+"$3"}
}

# Closes the notice shown at start with Enter and prints the main window's id.
close_notice() {
  local notice
  notice=$(await_window 20 "$NOTICE_TITLE") || fail "no notice titled $NOTICE_TITLE"
  xdo windowfocus --sync "$notice" key Return
  await_window 10 "$CAPTION" || fail "no main window after the notice"
}

# Clicks the start button of the main window $1 with the mouse.
click_start_button() {
  local geometry x y
  geometry=$(xwininfo -id "$1")
  x=$(sed -n 's/^ *Absolute upper-left X: *//p' <<<"$geometry")
  y=$(sed -n 's/^ *Absolute upper-left Y: *//p' <<<"$geometry")
  xdo mousemove $((x + BUTTON_X + BUTTON_W / 2)) $((y + BUTTON_Y + BUTTON_H / 2)) click 1
}

# Replaces the link box's text of the main window $1 with $2, typed.
type_link() {
  # The caret is at the start of the link, so Shift+End takes all of it.
  xdo windowfocus --sync "$1" key shift+End Delete
  [[ -z $2 ]] || xdo type --delay 5 "$2"
}

# --- The stand-in site -------------------------------------------------------------------------

# Starts the site on 127.0.0.1 with the books of the file $1 (empty: its default books) on port
# $2 (0: a free one), each request logged with its User-Agent in $work/site.log. Sets
# $site_origin. Answers 1 when the site did not start (for instance the port is taken).
start_site() {
  local books=()
  [[ -z $1 ]] || books=(--books "$1")
  python3 -B "$E2E_DIR/logged_site.py" --port "$2" "${books[@]}" >"$work/site.origin" \
    2>"$work/site.log" &
  site_pid=$!
  wait_until 10 site_answered
  site_origin=$(head -n1 "$work/site.origin")
  if [[ -z $site_origin ]]; then
    stop_pid "$site_pid"
    site_pid=""
    return 1
  fi
}

site_answered() {
  [[ -s $work/site.origin ]] || ! kill -0 "$site_pid" 2>/dev/null
}

# The requests for paths beginning with $1 that reached the site, one "PATH UA=AGENT" a line.
site_requests() {
  sed -n 's/^.*"GET \('"${1//\//\\/}"'[^ ]*\) HTTP\/[0-9.]*" .* UA=\(.*\)$/\1 UA=\2/p' \
    "$work/site.log"
}

# --- The program -------------------------------------------------------------------------------

# Copies the program, and the hand-off library unless $3 is empty, into the folder $1, where
# the book folders then appear.
install_program() {
  local folder=$1 program=$2 library=${3:-}
  mkdir -p "$folder"
  cp "$program" "$folder/quelvor"
  [[ -z $library ]] || cp "$library" "$folder/CIDM.so"
}

# Starts the program from folder $1 with the hand-off library's own aria2 daemon keeping its
# state in $2 (not an aria2 named in the environment); its output goes to $work/program.out and
# $work/program.err. It is stopped after $program_time_limit seconds (0: never).
program_time_limit=300
start_program() {
  aria2_state=$2
  QUELVOR_ARIA2_STATE=$aria2_state QUELVOR_ARIA2_RPC='' QUELVOR_ARIA2_SECRET='' \
    timeout "$program_time_limit" "$1/quelvor" >"$work/program.out" 2>"$work/program.err" &
  program_pid=$!
}

program_running() {
  kill -0 "$program_pid" 2>/dev/null
}

program_ended() {
  ! program_running
}

# Waits at most $1 seconds for the program to end; its exit code goes to $program_status.
await_program_end() {
  wait_until "$1" program_ended || return 1
  wait "$program_pid"
  program_status=$?
  program_pid=""
}

# --- The download manager ----------------------------------------------------------------------

# Asks the daemon of the state folder $1 over JSON-RPC how many downloads are active or waiting.
aria2_pending() {
  local state=$1 port secret
  port=$(sed -n 's/^rpc-listen-port=//p' "$state/aria2.conf" 2>/dev/null)
  secret=$(sed -n 's/^rpc-secret=//p' "$state/aria2.conf" 2>/dev/null)
  [[ -n $port && -n $secret ]] || return 1
  printf '{"jsonrpc":"2.0","id":"e2e","method":"aria2.getGlobalStat","params":["token:%s"]}' \
    "$secret" |
    curl -s --max-time 3 --noproxy '*' --data-binary @- "http://127.0.0.1:$port/jsonrpc" |
    python3 -c 'import json, sys
stat = json.load(sys.stdin)["result"]
print(int(stat["numActive"]) + int(stat["numWaiting"]))'
}

aria2_idle() {
  [[ $(aria2_pending "$1" 2>/dev/null) == 0 ]]
}
