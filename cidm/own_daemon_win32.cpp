/*
 * Queues a download in the aria2 at aria2's default local address, using the secret from the
 * environment (empty when unset), and turns a lack of answer into a hint on starting aria2 or
 * naming another.
 */
#include <chrono>
#include <cstdlib>

#include "own_daemon.h"

namespace quelvor::cidm {
namespace {

using namespace std::chrono_literals;

// aria2's own default: RPC on port 6800 of this machine.
constexpr char kDefaultRpc[] = "http://127.0.0.1:6800/jsonrpc";
constexpr Timeouts kLocalTimeouts{1000ms, 3000ms};

}  // namespace

RpcResult queue_in_own_daemon(const Download& download, const Deadline& deadline) {
  const char* secret = std::getenv(kSecretVariable);
  const Endpoint endpoint{kDefaultRpc, secret != nullptr ? secret : ""};
  RpcResult result = add_uri(endpoint, download, kLocalTimeouts, deadline);
  // Only an unreachable aria2 gets the hint; a refusal keeps aria2's own reason unchanged.
  if (result.verdict == Verdict::kUnusable) {
    result.detail = std::string("aria2 does not answer at ") + kDefaultRpc + " (" + result.detail +
                    "); start it with --enable-rpc or set " + kRpcVariable;
  }
  return result;
}

}  // namespace quelvor::cidm
