#!/usr/bin/env bash
# Installs what the project needs, builds the program and the hand-off library, and downloads a
# sample book with them from the local stand-in of the site.
#
# The program, CIDM.so and quelvor-downloads are copied into demo/ (made anew on each run), where
# the book's folder appears; aria2, started by CIDM.so, keeps its state in demo/state and the
# logs go to demo/logs. With a display you close the notice and press the start button yourself,
# and the downloads window opens by itself after the first hand-off (close it when you have seen
# enough); without one the program runs on a virtual display, this script does both and prints
# the downloads as text. At the end it lists the episode files that arrived and stops the site,
# the virtual display and the aria2 daemon.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/install-deps.sh

source tests/e2e/desktop.sh

readonly DEMO="$root/demo"
readonly DEFAULT_PORT=8896

# A daemon left by an earlier run that was killed outright still has its state here.
stop_own_aria2 "$DEMO/state"
rm -rf "$DEMO"
mkdir -p "$DEMO/logs"
work="$DEMO/logs"
keep_work=1

# --- The site, on the default origin's port if it is free, else on any free port --------------

echo "== starting the stand-in site"
if ! start_site "" "$DEFAULT_PORT"; then
  echo "port $DEFAULT_PORT is taken; the site takes a free port and the program is built for it"
  start_site "" 0 || fail "the site did not start: $(cat "$work/site.log")"
fi
echo "site: $site_origin"

# --- The build, for that site ------------------------------------------------------------------

# The origin is compiled into one file only: another port rebuilds just that file.
echo "== building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ \
  -DQUELVOR_SITE_ORIGIN="$site_origin" >"$work/configure.log" ||
  fail "configuring failed: $(cat "$work/configure.log")"
cmake --build build -j "$(nproc)" --target quelvor cidm quelvor-downloads

install_program "$DEMO" build/bin/quelvor build/bin/CIDM.so
cp build/bin/quelvor-downloads "$DEMO/"

# --- The program -------------------------------------------------------------------------------

# The demo's own settings (none of the user's: the demo queues in its own aria2): the downloads
# window opens by itself where it can be seen.
export XDG_CONFIG_HOME="$DEMO/config"
if [[ -n ${DISPLAY:-} ]] && xdpyinfo >/dev/null 2>&1; then
  with_display=1
  echo "== running on display $DISPLAY"
  echo "Close the notice, then press 开始下载 (the link box holds the sample book's address)."
  echo "The window closes by itself after the last episode; the downloads window opens beside it."
  program_time_limit=0
  start_program "$DEMO" "$DEMO/state"
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  echo "the program ended with exit code $status"
else
  with_display=0
  echo "== no display: running on a virtual one and pressing the start button"
  mkdir -p "$XDG_CONFIG_HOME/quelvor"
  printf '[downloads]\nwindow = no\n' >"$XDG_CONFIG_HOME/quelvor/settings.ini"
  start_xvfb
  start_program "$DEMO" "$DEMO/state"
  main=$(close_notice) || fail "no main window; the program says: $(cat "$work/program.err")"
  click_start_button "$main"
  echo "the download has started"
  await_program_end 120 || fail "the program did not end after the last episode"
  ((program_status == 0)) ||
    fail "the program ended with exit code $program_status: $(cat "$work/program.err")"
  echo "the program handed over every episode and ended"
fi

# --- What arrived ------------------------------------------------------------------------------

if [[ -r $DEMO/state/aria2.conf ]]; then
  echo "== waiting for aria2 to finish the downloads"
  wait_until 60 aria2_idle "$DEMO/state" || echo "aria2 has not finished everything yet"
fi

if ((with_display == 1)); then
  # The aria2 it shows stops with the demo: the demo waits for the window.
  if pgrep -xf "$DEMO/quelvor-downloads" >/dev/null; then
    echo "== close the downloads window to end the demo"
    while pgrep -xf "$DEMO/quelvor-downloads" >/dev/null; do sleep 0.5; done
  fi
else
  echo "== the downloads, as quelvor-downloads --status tells them"
  QUELVOR_ARIA2_STATE="$DEMO/state" QUELVOR_ARIA2_RPC='' QUELVOR_ARIA2_SECRET='' \
    "$DEMO/quelvor-downloads" --status || true
fi

echo "== episode files in $DEMO"
found=0
for folder in "$DEMO"/*/; do
  folder=${folder%/}
  [[ -d $folder ]] || continue
  case ${folder##*/} in config | logs | state) continue ;; esac
  echo "${folder#"$root"/}/"
  while IFS= read -r file; do
    printf '  %-10s %8d bytes\n' "$file" "$(stat -c %s "$folder/$file")"
    found=$((found + 1))
  done < <(ls "$folder" | sort -n)
done
((found > 0)) || fail "no episode file arrived; see $work"
echo "logs: ${work#"$root"/}"
