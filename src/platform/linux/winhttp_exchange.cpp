// One request of the HTTP library stand-in against the server: the request head written from the
// request's settings, the exchange that sends it, the response head read with interim responses
// skipped and redirects followed, and the body bytes made ready for reading. The bytes go over a
// Wire (winhttp_wire.cpp); the head and the body are parsed without I/O (winhttp_message.cpp,
// winhttp_body.cpp).
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "platform/linux/winhttp_io.h"

namespace quelvor::platform::winhttp {
namespace {

using ascii::equal_ignoring_case;

constexpr int kMaxRedirects = 10;
constexpr int kMaxInterimResponses = 16;

// One request as a whole, from sending through the end of its body and redirects included, may
// take this many times its longest phase time-out: a page that keeps arriving, however slowly,
// holds a request no longer than that. Room enough for every phase of a slow but steady exchange.
constexpr int kRequestBoundFactor = 3;

const ProxyEntry* proxy_of(const Request& r) {
  return proxy_for(r.session->proxies, r.current.secure);
}

std::string basic(const Credentials& c) {
  return "Basic " + base64(c.user_name + ":" + c.password);
}

// The request line and header lines for the exchange with r.current. Lines that name the original
// server's host or carry its credentials or cookies are left out when a redirect leads elsewhere;
// Content-Length is always this library's own.
std::string request_head(const Request& r) {
  const bool same_server =
      equal_ignoring_case(r.current.host, r.origin.host) && r.current.port == r.origin.port;
  const bool absolute_form = !r.current.secure && proxy_of(r) != nullptr;
  std::string out = r.method;
  out += ' ';
  if (absolute_form) out += "http://" + r.current.authority();
  out += r.current.target;
  out += " HTTP/1.1\r\n";

  const auto caller_has = [&](std::string_view name) {
    return r.headers.find(name) != nullptr &&
           (same_server ||
            (!equal_ignoring_case(name, "Host") && !equal_ignoring_case(name, "Authorization") &&
             !equal_ignoring_case(name, "Proxy-Authorization")));
  };
  for (const HeaderLine& h : r.headers.lines()) {
    if (equal_ignoring_case(h.name, "Content-Length") ||
        equal_ignoring_case(h.name, "Transfer-Encoding")) {
      continue;
    }
    if (!same_server &&
        (equal_ignoring_case(h.name, "Host") || equal_ignoring_case(h.name, "Authorization") ||
         equal_ignoring_case(h.name, "Proxy-Authorization") ||
         equal_ignoring_case(h.name, "Cookie"))) {
      continue;
    }
    out += h.name + ": " + h.value + "\r\n";
  }
  if (!caller_has("User-Agent") && !r.session->user_agent.empty()) {
    out += "User-Agent: " + r.session->user_agent + "\r\n";
  }
  if (same_server && r.server_credentials && !caller_has("Authorization")) {
    out += "Authorization: " + basic(*r.server_credentials) + "\r\n";
  }
  if (absolute_form && r.proxy_credentials && !caller_has("Proxy-Authorization")) {
    out += "Proxy-Authorization: " + basic(*r.proxy_credentials) + "\r\n";
  }
  if (!r.body.empty() || r.method == "POST" || r.method == "PUT") {
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  }
  if (!caller_has("Host")) out += "Host: " + r.current.authority() + "\r\n";
  out += "\r\n";
  return out;
}

// Whether `held` holds the empty line that ends a head, searching from `searched` on, which moves
// on to where the search stopped.
bool ends_head(std::string_view held, std::size_t& searched) {
  for (std::size_t i = searched; i < held.size(); ++i) {
    if (held[i] != '\n' || i == 0) continue;
    if (held[i - 1] == '\n' || (i >= 2 && held[i - 1] == '\r' && held[i - 2] == '\n')) {
      searched = i;
      return true;
    }
  }
  searched = held.size();
  return false;
}

// Reads the next final response head, skipping interim ones (a few: a peer that sends nothing
// else gives no response). Each byte is searched once for the end of the head, however thinly
// the head arrives; it is parsed when it has ended, and while its first bytes arrive, so that a
// peer that does not speak HTTP is refused at once.
bool read_head(Request& r) {
  constexpr std::size_t kVersionBytes = 8;  // "HTTP/1.x"
  int interim = 0;
  std::size_t searched = 0;
  for (;;) {
    const std::string_view held = r.wire->held();
    const bool early = searched < kVersionBytes;
    const bool ended = ends_head(held, searched);
    if (early || ended || held.size() >= kMaxHeaderBlock) {
      const auto used = parse_response_head(held, r.head);
      if (!used) return false;
      if (*used != 0) {
        r.wire->take(*used);
        searched = 0;
        if (r.head.status >= 200 || r.head.status == 101) return true;
        if (++interim > kMaxInterimResponses) return false;
        continue;
      }
    }
    bool closed = false;
    if (!r.wire->fill(r.timeouts.receive, closed) || closed) return false;
  }
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Makes body bytes ready at the front of the held bytes: answers how many (0 at the end of the
// body), or nullopt when the body broke off.
std::optional<std::size_t> ready_body_bytes(Request& r) {
  Wire& w = *r.wire;
  for (;;) {
    const BodyDecoder::Step step = r.body_decoder.next(w.held(), r.closed);
    w.take(step.skip);
    switch (step.kind) {
      case BodyDecoder::Kind::kBody:
        return step.ready;
      case BodyDecoder::Kind::kEnd:
        return 0;
      case BodyDecoder::Kind::kBroken:
        return std::nullopt;
      case BodyDecoder::Kind::kMore:
        break;
    }
    if (r.closed || !w.fill(r.timeouts.receive, r.closed)) return std::nullopt;
  }
}

}  // namespace

std::optional<Clock::time_point> request_deadline(Clock::time_point start, const Timeouts& t) {
  const int longest = std::max({t.resolve, t.connect, t.send, t.receive});
  if (longest <= 0) return std::nullopt;
  return start + std::chrono::milliseconds(std::int64_t{longest} * kRequestBoundFactor);
}

bool start_exchange(Request& r) {
  r.wire = std::make_unique<Wire>(r.deadline);
  r.closed = false;
  const ProxyEntry* proxy = proxy_of(r);
  if (!r.wire->open(r.current, proxy, r.proxy_credentials ? &*r.proxy_credentials : nullptr,
                    r.timeouts)) {
    return false;
  }
  const std::string head = request_head(r);
  if (r.body.size() <= kBufferSize) {
    return r.wire->send_all(head + r.body, r.timeouts.send);
  }
  return r.wire->send_all(head, r.timeouts.send) && r.wire->send_all(r.body, r.timeouts.send);
}

bool receive_response(Request& r) {
  for (int redirects = 0;; ++redirects) {
    if (!read_head(r)) return false;
    if (!r.follow_redirects || !is_redirect(r.head.status)) break;
    const std::string* location = r.head.header("Location");
    if (location == nullptr) break;
    const auto next = resolve_location(r.current, *location);
    // Not followed: other schemes, and from https down to http. The redirect is the response.
    if (!next || (r.current.secure && !next->secure)) break;
    if (redirects == kMaxRedirects) return false;
    const bool to_get = (r.head.status == 303 && r.method != "HEAD") ||
                        ((r.head.status == 301 || r.head.status == 302) && r.method == "POST");
    if (to_get) {
      r.method = "GET";
      r.body.clear();
    }
    r.current = *next;
    r.wire.reset();
    if (!start_exchange(r)) return false;
  }
  // A body whose end cannot be known makes the response one that cannot be read.
  const auto framing = body_framing(r.head, r.method);
  if (!framing) return false;
  r.body_decoder = BodyDecoder(*framing);
  return true;
}

std::optional<std::size_t> body_bytes_ready(Request& r) {
  if (r.stage != Stage::kReceived || r.broken) return std::nullopt;
  const auto ready = ready_body_bytes(r);
  if (!ready) r.broken = true;
  return ready;
}

}  // namespace quelvor::platform::winhttp
