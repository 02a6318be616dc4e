// One HTTP POST of a JSON text, as the RPC calls need it: no proxy, bounded answer size.
#pragma once

#include <string>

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

}  // namespace quelvor::cidm
