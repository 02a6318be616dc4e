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
source "$(dirname "$0")/wine_server.sh"

wine=$1
program=$2

program_windows=wine

readonly SCREEN_W=1920 SCREEN_H=1080
readonly LEFT=$(((SCREEN_W - 338) / 2)) TOP=$(((SCREEN_H - 144) / 2))

work=$(mktemp -d)
stop_others() {
  wineserver -k 2>/dev/null
  wineserver -w
  # The test command keeps one Wine server for all the tests: it is started again for them.
  [[ ${QUELVOR_WINE_SERVER_STAYS:-} != 1 ]] || start_lasting_wine_server "$wine"
}
clean_up_at_exit

# --- A display of our own, and a Wine server that uses it ---------------------------------------

xvfb_screen=${SCREEN_W}x${SCREEN_H} xvfb_time_limit=120
start_virtual_display
wineserver -k 2>/dev/null
wineserver -w

timeout 100 "$wine" "$program" &
program_pid=$!

# --- The notice comes first, alone --------------------------------------------------------------

notice_comes_first 60
main=$(close_notice 60 10) || exit 1
no_window_named "$NOTICE_TITLE" || fail "the notice is still shown"

# --- Place: the client area inside the centred 338 × 144 outer rectangle ------------------------

read -r x y w h < <(window_geometry "$main")
((x >= LEFT && x + w <= LEFT + 338 && y >= TOP && y + h <= TOP + 144)) ||
  fail "client area ${w}x${h} at $x,$y is not inside the outer rectangle at $LEFT,$TOP"
((w >= 320 && h >= 100)) || fail "client area ${w}x${h} too small for a 338 x 144 window"
# The icons of the program's resources, at the large and small sizes (a drawn one would be 128).
icons=$(xprop -id "$main" _NET_WM_ICON)
grep -qF "Icon (32 x 32)" <<<"$icons" && grep -qF "Icon (16 x 16)" <<<"$icons" ||
  fail "not the resource icons at 32 and 16 pixels: $(grep -o 'Icon ([0-9x ]*)' <<<"$icons")"

# --- Keys and the empty-link message ------------------------------------------------------------

# Without a window manager Wine activates a window when it is clicked, not when X gives it the
# focus; a click in the middle of the link box (not on its frame) activates the window with the
# box focused.
activate() {
  xdo mousemove $((x + 165)) $((y + 40)) click 1
  sleep 0.5
}

# After the notice the link box has the keyboard, without a click into it: the keys go to the
# window as a window manager would send them. Ctrl+A selects nothing in a Win32 edit box: Home,
# then Shift+End takes the whole link.
xdo windowfocus --sync "$main" key Home shift+End Delete
# Enter neither moves the focus nor presses the button.
xdo key Return
sleep 0.5
no_window_named "$MESSAGE_TITLE" || fail "Enter in the link box pressed the button"
# Tab moves to the start button, and Space presses it.
xdo key Tab space
message=$(await_window 10 "$MESSAGE_TITLE") || fail "no message titled $MESSAGE_TITLE"
[[ $(window_title "$main") == "$CAPTION" ]] || fail "the caption changed"

xdo windowfocus --sync "$message" key Escape
wait_until 10 no_window_named "$MESSAGE_TITLE" || fail "Esc did not close the message"
program_running || fail "the program ended with the message"
window_named "$CAPTION" >/dev/null || fail "the main window went with the message"

# --- Esc ends the program -----------------------------------------------------------------------

activate
xdo key Escape
await_program_end 20 || fail "Esc did not close the window"
[[ $program_status -eq 0 ]] || fail "exit code $program_status after Esc"

echo "main window under Wine: all checks passed"
