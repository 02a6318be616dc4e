// aria2's JSON-RPC interface over HTTP: queueing a download, and any other call.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "deadline.h"
#include "download_request.h"
#include "json_post.h"

namespace quelvor::cidm {

// The settings that name an aria2 to use: its RPC address and its secret.
inline constexpr char kRpcVariable[] = "QUELVOR_ARIA2_RPC";
inline constexpr char kSecretVariable[] = "QUELVOR_ARIA2_SECRET";

// An aria2 RPC interface: its address ("http://host:port/jsonrpc") and secret (empty: none).
struct Endpoint {
  std::string url;
  std::string secret;
  bool operator==(const Endpoint&) const = default;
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

// A message from aria2 or the transport fit for the user: control characters dropped, every
// occurrence of the secret masked as "***" (a server may echo the request), at most 200 bytes.
// The secret is looked for as it is, as JSON writes it (with and without every non-ASCII
// character escaped) and percent-encoded.
std::string clean_detail(std::string text, std::string_view secret);

// How a request goes out: post_json, unless the caller sends it its own way (for instance with a
// check of the connection before anything is sent).
using Transport =
    std::function<PostAnswer(const std::string& url, const std::string& body, Timeouts timeouts,
                             const Deadline& deadline, std::size_t max_answer_bytes)>;

// The JSON-RPC request of aria2.addUri for `download`: the token first when there is a secret,
// then the address, then the options, every option value a JSON string (aria2 ignores numbers).
nlohmann::json add_uri_request(const std::string& secret, const Download& download);

// Queues `download` and returns as soon as aria2 has answered, without waiting for the transfer.
RpcResult add_uri(const Endpoint& endpoint, const Download& download, Timeouts timeouts,
                  const Deadline& deadline, const Transport& transport = {});

// One call's outcome and, when aria2 accepted it (Verdict::kAccepted), its "result".
struct RpcAnswer {
  RpcResult outcome;
  nlohmann::json result;
};

// Calls `method` with `params` (the token is put first when there is a secret; for
// "system.multicall", whose params are one list of {"methodName", "params"} calls, first in each
// call's params). An error answer is kRefused with aria2's message; a wrong secret, no answer, an
// answer larger than `max_answer_bytes` or no JSON-RPC answer is kUnusable.
RpcAnswer call_method(const Endpoint& endpoint, const std::string& method, nlohmann::json params,
                      Timeouts timeouts, const Deadline& deadline,
                      std::size_t max_answer_bytes = kMaxAnswerBytes,
                      const Transport& transport = {});

}  // namespace quelvor::cidm
