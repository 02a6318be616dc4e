// The hand-off library's reading of aria2's JSON-RPC answers, through add_uri with the HTTP
// transport replaced: this file defines post_json, so the library's own (libcurl) is not linked
// in, and every call gets the answer the fuzzer chose. Input: a flag byte (bit 0:
// nothing usable arrived, bit 1: no secret), then the secret, the transport's failure text and
// the answer body, separated by zero bytes.
//
// Whatever the answer, the verdict follows aria2's protocol, and the detail shown to the user is
// short, has no control character and never shows the secret.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "aria2_rpc.h"
#include "fuzz_input.h"
#include "json_post.h"

namespace quelvor::cidm {
namespace {

struct Exchange {
  std::string request;  // what the library sent last
  PostAnswer answer;
};
Exchange exchange;

}  // namespace

PostAnswer post_json(const std::string& /*url*/, const std::string& body, Timeouts /*timeouts*/,
                     const Deadline& /*deadline*/, std::size_t /*max_answer_bytes*/) {
  exchange.request = body;
  return exchange.answer;
}

}  // namespace quelvor::cidm

namespace {

namespace cidm = quelvor::cidm;
using nlohmann::json;
using quelvor::fuzz::printable;

constexpr std::size_t kMaxDetail = 200;

// The verdict aria2's protocol gives an answer to addUri: a result, the download's id (a string),
// queued the download; an error object refused it, unless its message is aria2's word for a wrong
// secret; anything else is no answer at all.
cidm::Verdict expected_verdict(const cidm::PostAnswer& answer) {
  if (!answer.transferred) return cidm::Verdict::kUnusable;
  const json reply = json::parse(answer.body, nullptr, false);
  if (!reply.is_object()) return cidm::Verdict::kUnusable;
  if (reply.contains("result")) {
    return reply["result"].is_string() ? cidm::Verdict::kAccepted : cidm::Verdict::kUnusable;
  }
  const auto error = reply.find("error");
  if (error == reply.end() || !error->is_object()) return cidm::Verdict::kUnusable;
  const auto message = error->find("message");
  if (message != error->end() && message->is_string() && *message == "Unauthorized") {
    return cidm::Verdict::kUnusable;
  }
  return cidm::Verdict::kRefused;
}

void check_detail(const std::string& detail, const std::string& secret, const std::string& what) {
  FUZZ_CHECK(detail.size() <= kMaxDetail, what);
  for (char c : detail) {
    FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, what);
  }
  // The detail has no control characters, so neither has the secret as it could show there. A
  // secret with a "*" can be formed by the "***" masks themselves; those only have to end.
  std::string shown_secret = secret;
  std::erase_if(shown_secret,
                [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (!shown_secret.empty() && shown_secret.find('*') == std::string::npos) {
    FUZZ_CHECK(detail.find(shown_secret) == std::string::npos, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const std::string_view secret_field = in.field();
  const std::string secret((flags & 2) != 0 ? std::string_view() : secret_field);
  cidm::exchange.answer.transferred = (flags & 1) == 0;
  cidm::exchange.answer.failure = std::string(in.field());
  cidm::exchange.answer.body = std::string(in.rest());
  const std::string what = "secret " + printable(secret) + " transferred " +
                           std::to_string(cidm::exchange.answer.transferred) + " failure " +
                           printable(cidm::exchange.answer.failure) + " body " +
                           printable(cidm::exchange.answer.body);

  const cidm::Endpoint endpoint{"http://127.0.0.1:6800/jsonrpc", secret};
  const cidm::Download download{"http://127.0.0.1:8896/audio/896/1.mp3", "/books/896", "1.mp3",
                                "Mobile UA"};
  const cidm::Timeouts timeouts{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
  const cidm::Deadline deadline(std::chrono::milliseconds(1));

  const cidm::RpcResult queued = cidm::add_uri(endpoint, download, timeouts, deadline);
  const std::string got =
      " gave " + std::to_string(static_cast<int>(queued.verdict)) + " " + printable(queued.detail);
  FUZZ_CHECK(queued.verdict == expected_verdict(cidm::exchange.answer), what + got);
  check_detail(queued.detail, secret, what + got);
  // The request is JSON-RPC addUri with the token first.
  const json request = json::parse(cidm::exchange.request, nullptr, false);
  FUZZ_CHECK(
      request.is_object() && request["method"] == "aria2.addUri" && request["params"].is_array(),
      what + " sent " + printable(cidm::exchange.request));
  if (!secret.empty()) {
    FUZZ_CHECK(request["params"][0].is_string(), what);
  }
  return 0;
}
