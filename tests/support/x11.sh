# Small helpers of the scripts that drive a program on a virtual X display, sourced by them.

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

# The _NET_WM_NAME of window $1 (the toolkit's old-style title property holds raw UTF-8).
window_name() {
  xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}
