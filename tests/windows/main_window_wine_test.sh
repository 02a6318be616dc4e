#!/usr/bin/env bash
# Drives the Windows program under Wine on a virtual display of its own: the notice first, then
# the main window's caption, place and icon, its keys, the empty-link message and the end by Esc
# with exit code 0. Wine draws the window without a window manager, so what X shows is the client
# area; its place is checked against the centred outer rectangle.
#
# Usage: main_window_wine_test.sh WINE PROGRAM.exe
# WINEPREFIX and a zh_CN locale come from the caller.
set -uo pipefail
source "$(dirname "$0")/../support/x11.sh"

wine=$1
program=$2

readonly CAPTION="Quelvor by vostrien1"
readonly NOTICE_TITLE="使用说明"
readonly MESSAGE_TITLE="信息："
readonly SCREEN_W=1920 SCREEN_H=1080
readonly LEFT=$(((SCREEN_W - 338) / 2)) TOP=$(((SCREEN_H - 144) / 2))

work=$(mktemp -d)
xvfb_pid=""
program_pid=""

cleanup() {
  if [[ -n $program_pid ]] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null
    wait "$program_pid" 2>/dev/null
  fi
  wineserver -k 2>/dev/null
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

visible_windows() {
  xdotool search --onlyvisible --classname '^quelvor\.exe$' 2>/dev/null
}

window_named() {
  local id
  for id in $(visible_windows); do
    if [[ $(xdotool getwindowname "$id" 2>/dev/null) == "$1" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

no_window_named() {
  ! window_named "$1" >/dev/null
}

program_running() {
  kill -0 "$program_pid" 2>/dev/null
}

program_ended() {
  ! program_running
}

# --- A display of our own, and a Wine server that uses it ---------------------------------------

timeout 120 Xvfb -displayfd 3 -noreset -screen 0 "${SCREEN_W}x${SCREEN_H}x24" -nolisten tcp \
  3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_until 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
wineserver -k 2>/dev/null
wineserver -w

timeout 100 "$wine" "$program" &
program_pid=$!

# --- The notice comes first, alone --------------------------------------------------------------

wait_until 60 window_named "$NOTICE_TITLE" >/dev/null || fail "no notice titled $NOTICE_TITLE"
notice=$(window_named "$NOTICE_TITLE")
sleep 0.5
no_window_named "$CAPTION" || fail "the main window is shown before the notice is closed"

xdo windowfocus --sync "$notice" key Return
wait_until 10 window_named "$CAPTION" >/dev/null || fail "no main window after the notice"
main=$(window_named "$CAPTION")
no_window_named "$NOTICE_TITLE" || fail "the notice is still shown"

# --- Place: the client area inside the centred 338 × 144 outer rectangle ------------------------

geometry=$(xwininfo -id "$main")
x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$geometry")
y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$geometry")
w=$(sed -n 's/.*Width: *//p' <<<"$geometry")
h=$(sed -n 's/.*Height: *//p' <<<"$geometry")
((x >= LEFT && x + w <= LEFT + 338 && y >= TOP && y + h <= TOP + 144)) ||
  fail "client area ${w}x${h} at $x,$y is not inside the outer rectangle at $LEFT,$TOP"
((w >= 320 && h >= 100)) || fail "client area ${w}x${h} too small for a 338 x 144 window"
# The icons of the program's resources, at the large and small sizes (a drawn one would be 128).
icons=$(xprop -id "$main" _NET_WM_ICON)
grep -qF "Icon (32 x 32)" <<<"$icons" && grep -qF "Icon (16 x 16)" <<<"$icons" ||
  fail "not the resource icons at 32 and 16 pixels: $(grep -o 'Icon ([0-9x ]*)' <<<"$icons")"

# --- Keys and the empty-link message ------------------------------------------------------------

# Without a window manager Wine activates a window when it is clicked, not when X gives it the
# focus; a click in the link box activates the window with the box focused.
activate() {
  xdo mousemove $((x + 60)) $((y + 30)) click 1
  sleep 0.5
}

# Ctrl+A selects nothing in a Win32 edit box: Home, then Shift+End takes the whole link.
activate
xdo key Home shift+End Delete
# Enter neither moves the focus nor presses the button.
xdo key Return
sleep 0.5
no_window_named "$MESSAGE_TITLE" || fail "Enter in the link box pressed the button"
# Tab moves to the start button, and Space presses it.
xdo key Tab space
wait_until 10 window_named "$MESSAGE_TITLE" >/dev/null || fail "no message titled $MESSAGE_TITLE"
[[ $(xdotool getwindowname "$main") == "$CAPTION" ]] || fail "the caption changed"

message=$(window_named "$MESSAGE_TITLE")
xdo windowfocus --sync "$message" key Escape
wait_until 10 no_window_named "$MESSAGE_TITLE" || fail "Esc did not close the message"
program_running || fail "the program ended with the message"
window_named "$CAPTION" >/dev/null || fail "the main window went with the message"

# --- Esc ends the program -----------------------------------------------------------------------

activate
xdo key Escape
wait_until 20 program_ended || fail "Esc did not close the window"
wait "$program_pid"
status=$?
program_pid=""
[[ $status -eq 0 ]] || fail "exit code $status after Esc"

echo "main window under Wine: all checks passed"
