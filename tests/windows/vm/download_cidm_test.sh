#!/usr/bin/env bash
# The whole job through the Windows program's window under Wine with the real CIDM.dll beside it:
# the stand-in site serves a book of four episodes at the compiled-in origin, the start button is
# clicked, and the library queues every episode over WinHTTP at aria2's default local address,
# where a recording JSON-RPC peer answers like aria2. Each call must carry the episode's address,
# the book's folder beside the program (as Windows names it), the file name and the mobile user
# agent, in order, and the program must end by itself with exit code 0: wrong arguments or a
# calling convention that differs between program and library show up here as garbled calls or
# a crash. Runs in network and PID namespaces of its own; exit code 77: skipped.
#
# Usage: download_cidm_test.sh WINE PROGRAM.exe CIDM.dll ORIGIN
# WINEPREFIX and a zh_CN locale come from the caller.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../support/x11.sh"
source "$here/../../support/namespaces.sh"

wine=$1
program=$(realpath "$2")
library=$(realpath "$3")
origin=$4
root=$(cd "$here/../../.." && pwd)

program_windows=wine

readonly TITLE="青山夜雨录" EPISODES=4 RPC_PORT=6800
readonly USER_AGENT="Mozilla/5.0 (Linux; Android 4.3; Nexus 7 Build/JSS15Q) AppleWebKit/537.36 \
(KHTML, like Gecko) Chrome/42.0.2307.2 Mobile Safari/537.36"

port=$(origin_port "$origin") || exit $?

if [[ ${QUELVOR_WINE_SANDBOX:-} != 1 ]]; then
  require_namespaces
  wineserver -k 2>/dev/null
  wineserver -w
  QUELVOR_WINE_SANDBOX=1 run_again_in_namespaces "$@"
fi

ip link set lo up || fail "cannot bring the loopback interface up"
work=$(mktemp -d)
pids=()
stop_others() {
  wineserver -k 2>/dev/null
  local pid
  for pid in "${pids[@]}"; do stop_pid "$pid"; done
}
clean_up_at_exit
fail_context() {
  echo "calls recorded by the peer:"
  cat "$work/calls.jsonl" 2>/dev/null
}

# --- The site, the peer, a display and the program with the real library beside it ------------

cat >"$work/books.json" <<JSON
{"books": [{"id": "896", "title": "$TITLE", "encoding": "gbk", "episodes": $EPISODES}]}
JSON
python3 -B "$root/tools/sample-site/sample_site.py" --port "$port" --books "$work/books.json" \
  --quiet >"$work/site.out" 2>"$work/site.err" &
pids+=($!)
site_up() { curl -s --noproxy '*' -o /dev/null "$origin/books/896.html"; }
wait_until 10 site_up || fail "the site did not start: $(cat "$work/site.err")"

python3 -B "$here/recording_rpc_peer.py" --port "$RPC_PORT" --record "$work/calls.jsonl" \
  >"$work/peer.out" 2>"$work/peer.err" &
pids+=($!)
peer_up() { grep -q '^ready$' "$work/peer.out"; }
wait_until 10 peer_up || fail "the RPC peer did not start: $(cat "$work/peer.err")"

xvfb_time_limit=0
start_virtual_display

mkdir "$work/app"
cp "$program" "$work/app/quelvor.exe"
cp "$library" "$work/app/CIDM.dll"
# Neither a configured aria2 nor a secret: the library's default address is the one used.
(cd "$work/app" && unset QUELVOR_ARIA2_RPC QUELVOR_ARIA2_SECRET &&
  exec timeout 200 "$wine" ./quelvor.exe >"$work/program.out" 2>"$work/program.err") &
program_pid=$!

main=$(close_notice 90 30) || exit 1
sleep 0.3
click_start_button "$main"

await_program_end 150 || fail "the program did not end after the last episode"
((program_status == 0)) ||
  fail "exit code $program_status after the job: $(cat "$work/program.err")"

# --- The calls as the peer received them --------------------------------------------------------

[[ -s $work/calls.jsonl ]] || fail "the library never called the peer: $(cat "$work/program.err")"
# One line per call: path, content type, method, the address list, folder, file name, user agent.
calls=$(python3 -B - "$work/calls.jsonl" <<'PY'
import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    call = json.loads(line)
    request = call["request"]
    params = request.get("params", [])
    uris = params[0] if len(params) > 0 else None
    options = params[1] if len(params) > 1 else {}
    print("|".join([call["path"], str(call["content_type"]), str(request.get("method")),
                    json.dumps(uris), str(options.get("dir")), str(options.get("out")),
                    str(options.get("user-agent"))]))
PY
) || fail "the recorded calls cannot be read"

(($(wc -l <<<"$calls") == EPISODES)) || fail "$(wc -l <<<"$calls") calls for $EPISODES episodes"
folder="Z:${work//\//\\}\\app\\$TITLE"
for ((n = 0; n < EPISODES; n++)); do
  call=$(sed -n "$((n + 1))p" <<<"$calls")
  expected="/jsonrpc|application/json|aria2.addUri|[\"$origin/audio/896/$n.mp3\"]"
  expected+="|$folder|$((n + 1)).mp3|$USER_AGENT"
  [[ $call == "$expected" ]] || fail "call $((n + 1)):
  received $call
  expected $expected"
done

echo "download with the real CIDM.dll under Wine: all checks passed"
