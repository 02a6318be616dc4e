# Helpers of the test scripts that run inside network, PID and mount namespaces of their own,
# sourced by them. There the loopback interface is the only one and nothing listens, so the port
# of the program's compiled-in site is free whatever runs on the machine or in parallel tests;
# when the script ends there, the kernel ends every process left in the namespace.
#
# A script calls require_namespaces, then run_again_in_namespaces with its arguments, and marks
# the run inside with a variable set in front of that call. namespace_options holds what unshare
# needs besides (--map-root-user for a user who is not root, say).

namespace_options=()

# The port of a site origin on 127.0.0.1 (http://127.0.0.1[:PORT]); exits with 77 (skipped) for
# any other origin, which no test can stand in for.
origin_port() {
  if [[ ! $1 =~ ^http://127\.0\.0\.1(:([0-9]+))?$ ]]; then
    echo "SKIP: the program is built for the site $1, not one on 127.0.0.1" >&2
    exit 77
  fi
  echo "${BASH_REMATCH[2]:-80}"
}

# Exits with 77 (skipped) where the namespaces cannot be made.
require_namespaces() {
  if ! unshare "${namespace_options[@]}" --net --pid --fork --mount-proc true 2>/dev/null; then
    echo "SKIP: cannot make a private network namespace here (unshare)" >&2
    exit 77
  fi
}

# Runs this script again with the arguments given inside namespaces of its own, and exits with
# its exit code.
run_again_in_namespaces() {
  local status=0
  unshare "${namespace_options[@]}" --net --pid --fork --kill-child --mount-proc bash "$0" "$@" ||
    status=$?
  exit "$status"
}
