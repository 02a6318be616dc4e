// aria2's JSON-RPC interface over HTTP: queueing a download and asking whether aria2 answers.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "download_request.h"

namespace quelvor::cidm {

// The time left for one hand-off; every wait of the hand-off is cut to it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : end_(std::chrono::steady_clock::now() + budget) {}
  std::chrono::milliseconds left() const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

// An aria2 RPC interface: its address ("http://host:port/jsonrpc") and secret (empty: none).
struct Endpoint {
  std::string url;
  std::string secret;
  bool operator==(const Endpoint&) const = default;
};

struct Timeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
};

enum class Verdict {
  kAccepted,  // aria2 queued the download
  kRefused,   // aria2 answered with an error about the download itself
  kUnusable,  // no answer, no JSON-RPC answer, or the secret was not accepted
};

struct RpcResult {
  Verdict verdict;
  std::string detail;  // aria2's message or the transport failure; never holds the secret
};

// The JSON-RPC request of aria2.addUri for `download`: the token first when there is a secret,
// then the address, then the options, every option value a JSON string (aria2 ignores numbers).
nlohmann::json add_uri_request(const std::string& secret, const Download& download);

// Queues `download` and returns as soon as aria2 has answered, without waiting for the transfer.
RpcResult add_uri(const Endpoint& endpoint, const Download& download, Timeouts timeouts,
                  const Deadline& deadline);

// Whether aria2 answers aria2.getVersion with the endpoint's secret.
bool answers(const Endpoint& endpoint, Timeouts timeouts, const Deadline& deadline);

}  // namespace quelvor::cidm
