# Shared parts of the end-to-end tests and of the demo (scripts/run.sh), sourced by them: a
# virtual display, the stand-in site, the program run from a folder of its own, its windows,
# the aria2 daemon that the hand-off library starts, and the cleanup of all of it.
#
# A test calls enter_sandbox first; the demo sets $work to a folder of its own. cleanup_all
# stops everything that was started, in reverse order, and is installed as the EXIT trap. It
# also removes $work, unless keep_work=1. The display, the windows and the program's process are
# handled by the helpers of tests/support/x11.sh, the namespaces by tests/support/namespaces.sh.

readonly E2E_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly REPO_DIR=$(cd "$E2E_DIR/../.." && pwd)

export LC_ALL=C.UTF-8
# Everything here talks to 127.0.0.1 directly.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
# Under LeakSanitizer: what fontconfig keeps until the end is not the program's leak.
export LSAN_OPTIONS="suppressions=$REPO_DIR/tests/app/window/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

source "$E2E_DIR/../support/x11.sh"
source "$E2E_DIR/../support/namespaces.sh"

site_pid=""
aria2_state=""

# What the program and the display said, to tell a fault of the program from one of the test.
fail_context() {
  local log
  for log in program.err xvfb.log; do
    if [[ -s ${work:-}/$log ]]; then
      echo "--- $log" >&2
      tail -n 20 "$work/$log" >&2
    fi
  done
  echo "--- windows on ${DISPLAY:-}: $(xdotool search --onlyvisible --name '' 2>&1 | tr '\n' ' ')" >&2
}

# --- Running inside a private network ----------------------------------------------------------

# Gives the calling test its sandbox: a folder of its own in $work, then runs the script again
# inside network, PID and mount namespaces of its own, where the loopback interface is up and
# nothing else listens. When the script ends there, the kernel ends every process left in the
# namespace, the aria2 daemon included. Exits with 77 (skipped) where namespaces cannot be made.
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
  [[ $(id -u) -eq 0 ]] || namespace_options=(--map-root-user)
  require_namespaces
  work=$(mktemp -d)
  QUELVOR_E2E_SANDBOX=1 QUELVOR_E2E_WORK=$work QUELVOR_E2E_DISPLAY=$$ run_again_in_namespaces "$@"
}

# --- Cleanup -----------------------------------------------------------------------------------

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

# Between the program and the display: the download manager's daemon, then the site.
stop_others() {
  stop_own_aria2 "$aria2_state"
  stop_pid "$site_pid"
}

clean_up_at_exit

# --- The display -------------------------------------------------------------------------------

# A virtual display of its own, in $DISPLAY, for at most $xvfb_time_limit seconds. Inside a
# sandbox: a display in its private socket folder, without a lock file, numbered by the outer
# script's process id so that the keymap files the servers compile under that number in a folder
# shared by all do not collide. Elsewhere: the first free display number, which the server picks.
xvfb_screen=1280x800
start_xvfb() {
  local display=()
  [[ ${QUELVOR_E2E_SANDBOX:-} == 1 ]] && display=(":$QUELVOR_E2E_DISPLAY" -nolock)
  start_virtual_display "${display[@]}"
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

# The usual start of a test: the site on port $1 with the books of the file $2 (empty: its
# default books), then the program $4 installed in the folder $3 with the hand-off library $5
# (none if empty or not given) and started from there, the daemon's state in $work/aria2.
start_site_and_program() {
  start_site "$2" "$1" || fail "the site did not start: $(cat "$work/site.log")"
  install_program "$3" "$4" "${5:-}"
  start_program "$3" "$work/aria2"
}

# Waits at most $1 seconds for the program to end, failing with $3 if it does not, and checks
# that its exit code is $2.
expect_program_end() {
  await_program_end "$1" || fail "$3"
  [[ $program_status -eq $2 ]] ||
    fail "exit code $program_status; stderr: $(cat "$work/program.err")"
}

# Checks that the program asked nothing of the site and handed nothing over: no request reached
# the site, the hand-off library started no download manager, and the program's folder $1 holds
# only the program and the library.
expect_nothing_fetched() {
  local requests
  requests=$(grep '"[A-Z]* /' "$work/site.log")
  [[ -z $requests ]] || fail "requests reached the site: $requests"
  [[ ! -e $work/aria2 ]] || fail "the hand-off library was used"
  [[ $(ls -A "$1" | sort | tr '\n' ' ') == "CIDM.so quelvor " ]] ||
    fail "the program's folder holds more: $(ls -A "$1")"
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

# --- Desktop notifications ------------------------------------------------------------------------

# A private session bus (config $1) and the notification service $2 of the tests on it, writing
# each notification it receives as a "summary|body" line to $work/notifications.
start_notification_service() {
  local bus
  bus=$(dbus-daemon --config-file="$1" --fork --print-address=1) ||
    fail "the private session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS=$bus
  "$2" "$work/notifications" >"$work/service.out" 2>&1 &
  notification_service_ready() { grep -qs ready "$work/service.out"; }
  wait_until 10 notification_service_ready || fail "the notification service did not start"
}
