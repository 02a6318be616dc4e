# Helpers of the scripts that drive the program on a virtual X display of their own, sourced by
# them: waiting with a bound, a display, the program's windows found by their titles, the
# program's process, and the cleanup of what was started.
#
# A script sets $work to a folder of its own before it starts anything, keeps the program's
# process id in $program_pid and calls clean_up_at_exit. At the end cleanup_all stops the program,
# then what the script's own stop_others stops (a site, a Wine server), then the display, and
# removes $work unless keep_work=1. fail ends a script; its own fail_context, if it has one, adds
# what tells a fault of the program from one of the test. The windows are the native program's;
# a script that drives the Windows program under Wine sets program_windows=wine.

readonly CAPTION="Quelvor by vostrien1"
readonly NOTICE_TITLE="使用说明"
readonly MESSAGE_TITLE="信息："
readonly FATAL_TITLE="错误"
# The start button inside the main window's client area: x, y, width, height.
readonly BUTTON_X=124 BUTTON_Y=74 BUTTON_W=80 BUTTON_H=24

program_pid=""
program_status=""
xvfb_pid=""
program_windows=native

# Runs the command until it succeeds, for at most $1 seconds.
wait_until() {
  local limit=$1
  shift
  local tries=$((limit * 10))
  while ((tries-- > 0)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# xdotool with a bound: --sync waits for ever on a window that never comes.
xdo() {
  timeout 5 xdotool "$@"
}

fail() {
  echo "FAIL: $*" >&2
  if declare -F fail_context >/dev/null; then fail_context >&2; fi
  exit 1
}

# --- Cleanup -----------------------------------------------------------------------------------

# Stops the child process $1 (none if empty) and waits for it.
stop_pid() {
  local pid=$1
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  return 0
}

cleanup_all() {
  stop_pid "$program_pid"
  if declare -F stop_others >/dev/null; then stop_others; fi
  stop_pid "$xvfb_pid"
  if [[ -n ${work:-} && ${keep_work:-0} != 1 ]]; then rm -rf "$work"; fi
}

clean_up_at_exit() {
  trap cleanup_all EXIT
  trap 'exit 1' INT TERM HUP
}

# --- The display -------------------------------------------------------------------------------

# Starts a virtual display with a screen of $xvfb_screen pixels, exports it in DISPLAY and keeps
# the server's id in $xvfb_pid; its messages go to $work/xvfb.log. Should the script be killed
# outright, the server ends after $xvfb_time_limit seconds (0: it is not bounded). Arguments go
# to the server in front of the usual ones (a display number, say); without one it picks a free
# number. The server writes the number once it accepts clients, and it must not reset when its
# last client goes: the script's own short X calls would otherwise reset it just as the program
# connects, and the program could not open the display.
xvfb_screen=1920x1080
xvfb_time_limit=120
start_virtual_display() {
  local bound=()
  if ((xvfb_time_limit > 0)); then bound=(timeout "$xvfb_time_limit"); fi
  "${bound[@]}" Xvfb "$@" -noreset -displayfd 3 -screen 0 "${xvfb_screen}x24" -nolisten tcp \
    3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  wait_until 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -n1 "$work/display")"
}

# --- The program's windows ---------------------------------------------------------------------

# The _NET_WM_NAME of window $1 (the toolkit's old-style title property holds raw UTF-8).
window_name() {
  xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}

# The title of the program's window $1: its _NET_WM_NAME, or under Wine the name xdotool reads.
window_title() {
  if [[ $program_windows == wine ]]; then
    xdotool getwindowname "$1" 2>/dev/null
  else
    window_name "$1"
  fi
}

# The program's visible windows: by their class Quelvor, or under Wine by their instance name.
visible_windows() {
  if [[ $program_windows == wine ]]; then
    xdotool search --onlyvisible --classname '^quelvor\.exe$' 2>/dev/null
  else
    xdotool search --onlyvisible --class '^Quelvor$' 2>/dev/null
  fi
}

# The visible window of the program whose title is $1, or, with a second argument "prefix",
# begins with it.
window_named() {
  local id name
  for id in $(visible_windows); do
    name=$(window_title "$id")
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

# Checks that the notice comes first, within $1 seconds, and no main window with it; with a second
# argument "alone", no other window of the program at all.
notice_comes_first() {
  await_window "$1" "$NOTICE_TITLE" >/dev/null || fail "no notice titled $NOTICE_TITLE"
  sleep 0.5
  if [[ ${2:-} == alone ]]; then
    [[ $(visible_windows | wc -l) -eq 1 ]] || fail "more than the notice is shown at start"
  fi
  no_window_named "$CAPTION" ||
    fail "the main window is shown, and could take input, before the notice is closed"
}

# Closes the notice shown at start with Enter and prints the main window's id. The notice is
# waited for at most $1 seconds (default 20), the main window then at most $2 (default 10).
close_notice() {
  local notice
  notice=$(await_window "${1:-20}" "$NOTICE_TITLE") || fail "no notice titled $NOTICE_TITLE"
  xdo windowfocus --sync "$notice" key Return
  await_window "${2:-10}" "$CAPTION" || fail "no main window after the notice"
}

# The place and size of window $1 as X shows it: "X Y WIDTH HEIGHT".
window_geometry() {
  xwininfo -id "$1" | sed -n -e 's/^ *Absolute upper-left X: *//p' \
    -e 's/^ *Absolute upper-left Y: *//p' -e 's/^ *Width: *//p' -e 's/^ *Height: *//p' | tr '\n' ' '
  # One whole line, so that `read` succeeds under `set -e`.
  echo
}

# Clicks the start button of the main window $1 with the mouse.
click_start_button() {
  local x y
  read -r x y _ < <(window_geometry "$1")
  xdo mousemove $((x + BUTTON_X + BUTTON_W / 2)) $((y + BUTTON_Y + BUTTON_H / 2)) click 1
}

# Replaces the link box's text of the native program's main window $1 with $2, typed.
type_link() {
  # The caret is at the start of the link, so Shift+End takes all of it.
  xdo windowfocus --sync "$1" key shift+End Delete
  [[ -z $2 ]] || xdo type --delay 5 "$2"
}

# --- The program's process ---------------------------------------------------------------------

program_running() {
  kill -0 "$program_pid" 2>/dev/null
}

program_ended() {
  ! program_running
}

# Waits at most $1 seconds for the program to end; its exit code goes to $program_status.
await_program_end() {
  wait_until "$1" program_ended || return 1
  program_status=0
  wait "$program_pid" || program_status=$?
  program_pid=""
}
