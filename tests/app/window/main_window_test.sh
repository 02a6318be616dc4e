#!/usr/bin/env bash
# Drives the real program on a virtual display of its own, without a window manager: the notice
# first, then the main window's geometry, caption, hints and icon, its keys, the empty-link message
# and the end by Esc with exit code 0. The test gives the keyboard focus to a window itself, as a
# window manager would.
#
# Usage: main_window_test.sh PROGRAM [SCREENSHOT.png]
# With a second argument the main window, its notice closed, is also saved as a picture there.
set -uo pipefail
source "$(dirname "$0")/../../support/x11.sh"

program=$1
screenshot=${2:-}

readonly SCREEN_W=1920 SCREEN_H=1080
# Centred: integer halves of what the 338 × 144 window leaves of the screen.
readonly LEFT=$(((SCREEN_W - 338) / 2)) TOP=$(((SCREEN_H - 144) / 2))

export LC_ALL=C.UTF-8
# Under LeakSanitizer: what fontconfig keeps until the end is not the program's leak.
export LSAN_OPTIONS="suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
work=$(mktemp -d)
clean_up_at_exit

# --- A display of our own ----------------------------------------------------------------------

# Should this script be killed outright, neither Xvfb nor the program outlives the test's time.
xvfb_screen=${SCREEN_W}x${SCREEN_H} xvfb_time_limit=60
start_virtual_display

timeout 55 "$program" &
program_pid=$!

# The legacy names of window $1 are its title in UTF-8, typed as such, and it is owned by none.
names_and_owner_are_right() {
  local properties title
  title=$(window_title "$1")
  properties=$(xprop -id "$1" WM_NAME WM_ICON_NAME WM_TRANSIENT_FOR)
  for expected in "WM_NAME(UTF8_STRING) = \"$title\"" "WM_ICON_NAME(UTF8_STRING) = \"$title\"" \
    "WM_TRANSIENT_FOR:  not found."; do
    grep -qF "$expected" <<<"$properties" || fail "window \"$title\" lacks '$expected':
$properties"
  done
}

# --- The notice comes first, alone --------------------------------------------------------------

notice_comes_first 10 alone
names_and_owner_are_right "$(window_named "$NOTICE_TITLE")"
# Enter closes it.
main=$(close_notice 10 5) || exit 1
no_window_named "$NOTICE_TITLE" || fail "the notice is still shown"

# --- Geometry, hints and icon -------------------------------------------------------------------

geometry=$(xwininfo -id "$main")
for expected in "Absolute upper-left X:  $LEFT" "Absolute upper-left Y:  $TOP" "Width: 338" \
  "Height: 144" "Map State: IsViewable"; do
  grep -qF "$expected" <<<"$geometry" || fail "main window geometry lacks '$expected':
$geometry"
done

hints=$(xprop -id "$main" WM_NORMAL_HINTS)
grep -qF "minimum size: 338 by 144" <<<"$hints" || fail "not fixed in size: $hints"
grep -qF "maximum size: 338 by 144" <<<"$hints" || fail "not fixed in size: $hints"

# Motif hints: flags, functions, decorations. With MWM_FUNC_ALL (1) the listed functions are the
# ones taken away: maximize (0x10) must be among them, minimize (0x8) must not.
read -r flags functions _ < <(xprop -id "$main" -notype _MOTIF_WM_HINTS |
  sed -n 's/^_MOTIF_WM_HINTS = //p' | tr -d ',')
((flags & 1)) || fail "no window functions in the Motif hints"
((functions & 1 && functions & 0x10 && !(functions & 0x8))) ||
  fail "the Motif hints allow maximizing or forbid minimizing: $functions"

# Read whole: grep -q would leave xprop writing into a closed pipe.
icon=$(xprop -id "$main" _NET_WM_ICON)
grep -qF "Icon (128 x 128)" <<<"$icon" || fail "no 128 x 128 icon"
names_and_owner_are_right "$main"

if [[ -n $screenshot ]]; then
  import -window "$main" "$screenshot" || fail "no screenshot"
fi

# --- Keys and the empty-link message ------------------------------------------------------------

type_link "$main" ""
# Enter neither moves the focus nor presses the button.
xdo key Return
sleep 0.5
[[ $(visible_windows | wc -l) -eq 1 ]] || fail "Enter in the link box opened a window"
# Tab moves to the start button, and Space presses it.
xdo key Tab space
message=$(await_window 5 "$MESSAGE_TITLE") || fail "no message titled $MESSAGE_TITLE"
names_and_owner_are_right "$message"
[[ $(window_title "$main") == "$CAPTION" ]] || fail "the caption changed with an empty link"

# While the message is open the main window takes no input: Esc sent to it goes to the message.
xdo windowfocus --sync "$main" key Escape
wait_until 5 no_window_named "$MESSAGE_TITLE" || fail "Esc did not close the message"
program_running || fail "the main window took Esc while the message was open"
window_named "$CAPTION" >/dev/null || fail "the main window went with the message"

# The start button is disabled for good: a click opens nothing.
click_start_button "$main"
sleep 0.5
[[ $(visible_windows | wc -l) -eq 1 ]] || fail "the start button still works after the job"

# --- Esc ends the program -----------------------------------------------------------------------

xdo windowfocus --sync "$main" key Escape
await_program_end 10 || fail "Esc did not close the window"
[[ $program_status -eq 0 ]] || fail "exit code $program_status after Esc"

echo "main window: all checks passed"
