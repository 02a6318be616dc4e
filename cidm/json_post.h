// One HTTP POST of a JSON text, as the RPC calls need it: no proxy, bounded answer size.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "deadline.h"

namespace quelvor::cidm {

struct PostAnswer {
  bool transferred = false;  // a whole HTTP answer arrived, whatever its status
  std::string body;
  std::string failure;  // why nothing usable arrived
};

// An aria2 answer is a few hundred bytes; anything far larger is not one.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

// POSTs `body` to `url` (http or https) with "Content-Type: application/json", directly, never
// through a proxy. Waits at most the time-outs, cut to what the deadline leaves. An answer larger
// than `max_answer_bytes` fails the request.
PostAnswer post_json(const std::string& url, const std::string& body, Timeouts timeouts,
                     const Deadline& deadline, std::size_t max_answer_bytes = kMaxAnswerBytes);

#if !defined(_WIN32)
// Asked once the connection is made and before any byte of the request is written, with the
// address ("127.0.0.1") and port of the connection's server end: whether the request may go.
using MaySend = std::function<bool(std::string_view server_address, int server_port)>;

// As above, but when `may_send` says no, not one byte of the request is sent and the request
// fails, saying so.
PostAnswer post_json(const std::string& url, const std::string& body, Timeouts timeouts,
                     const Deadline& deadline, std::size_t max_answer_bytes,
                     const MaySend& may_send);
#endif

}  // namespace quelvor::cidm
