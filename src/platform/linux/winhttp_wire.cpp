// One connection of the HTTP library stand-in to the server or the proxy: a plain one to an
// address in numbers is made here; for any other curl resolves, connects (through a proxy tunnel
// for https when asked) and makes the TLS handshake, each phase within its own time-out. The bytes
// of the exchange are then sent and received here, on the socket itself or through curl's TLS,
// never beyond the end of the request the connection serves.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/winhttp_io.h"

namespace quelvor::platform::winhttp {
namespace {

using std::chrono::milliseconds;

constexpr int kLongestPollMs = 1000;

void set_option(CURL* easy, CURLoption option, long value) {
  curl().easy_setopt(easy, option, value);
}
void set_option(CURL* easy, CURLoption option, const char* value) {
  curl().easy_setopt(easy, option, value);
}
void set_option(CURL* easy, CURLoption option, curl_slist* value) {
  curl().easy_setopt(easy, option, value);
}

std::optional<Clock::time_point> deadline_after(Clock::time_point from, int timeout_ms) {
  if (timeout_ms <= 0) return std::nullopt;
  return from + milliseconds(timeout_ms);
}

std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a,
                                         std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

bool passed(std::optional<Clock::time_point> deadline) {
  return deadline && Clock::now() >= *deadline;
}

int milliseconds_until(std::optional<Clock::time_point> deadline, int longest) {
  if (!deadline) return longest;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left < longest ? static_cast<int>(left) : longest;
}

// Keeps a write to a connection that the peer has closed from raising SIGPIPE: the signal is
// blocked for this thread around the call and taken off again if it arrived.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    was_blocked_ = sigismember(&old_, SIGPIPE) == 1;
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;
  ~SigpipeBlock() {
    if (was_blocked_) return;
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool was_blocked_ = false;
};

}  // namespace

std::optional<SocketAddress> numeric_address(std::string_view host, std::uint16_t port) {
  SocketAddress a;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    auto& v6 = reinterpret_cast<sockaddr_in6&>(a.storage);
    if (inet_pton(AF_INET6, inner.c_str(), &v6.sin6_addr) != 1) return std::nullopt;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    a.length = sizeof v6;
    return a;
  }
  const std::string name(host);
  auto& v4 = reinterpret_cast<sockaddr_in&>(a.storage);
  if (inet_pton(AF_INET, name.c_str(), &v4.sin_addr) != 1) return std::nullopt;
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  a.length = sizeof v4;
  return a;
}

namespace {

// The multi handle that drives the connections of this thread, made once: a new one for every
// connection would cost a socket pair and its settings each time, and it keeps the names
// resolved for a while, so that a host is not looked up again for every request. Connections
// are never kept in it: each is a new one and goes with its request.
CURLM* thread_multi() {
  struct Kept {
    CURLM* multi = curl().multi_init();
    Kept() = default;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
    ~Kept() {
      if (multi != nullptr) curl().multi_cleanup(multi);
    }
  };
  thread_local Kept kept;
  return kept.multi;
}

// The receive buffer a connection of this thread left behind, for the next one: a new one for
// every request would be a large allocation and release each time.
std::unique_ptr<char[]>& spare_buffer() {
  thread_local std::unique_ptr<char[]> spare;
  return spare;
}

}  // namespace

Wire::Wire(std::optional<Clock::time_point> request_end)
    : request_end_(request_end), buffer_(std::move(spare_buffer())) {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
}

Wire::~Wire() {
  spare_buffer() = std::move(buffer_);
  // Closing a TLS connection sends its close notice.
  std::optional<SigpipeBlock> block;
  if (tls_) block.emplace();
  if (own_socket_) ::close(socket_);
  if (added_) curl().multi_remove_handle(multi_, easy_);
  // The connection goes with its handle.
  if (easy_ != nullptr) curl().easy_cleanup(easy_);
  if (proxy_headers_ != nullptr) curl().slist_free_all(proxy_headers_);
}

bool Wire::open(const Address& to, const ProxyEntry* proxy, const Credentials* proxy_credentials,
                const Timeouts& t) {
  // A plain connection to an address written in numbers, the server's or the proxy's, needs
  // nothing of curl: there is no name to resolve and no handshake to make.
  if (!to.secure) {
    const auto address = proxy != nullptr ? numeric_address(proxy->host, proxy->port)
                                          : numeric_address(to.host, to.port);
    if (address) return connect_directly(*address, t.connect);
  }
  if (!curl_ready()) return false;
  multi_ = thread_multi();
  easy_ = curl().easy_init();
  if (multi_ == nullptr || easy_ == nullptr) return false;
  tls_ = to.secure;
  const bool tunnel = proxy != nullptr && to.secure;
  std::string url;
  if (proxy != nullptr && !to.secure) {
    url = "http://" + proxy->host + ":" + std::to_string(proxy->port) + "/";
  } else {
    url = std::string(to.secure ? "https://" : "http://") + to.host + ":" +
          std::to_string(to.port) + "/";
  }
  set_option(easy_, CURLOPT_URL, url.c_str());
  set_option(easy_, CURLOPT_CONNECT_ONLY, 1L);
  set_option(easy_, CURLOPT_FRESH_CONNECT, 1L);
  set_option(easy_, CURLOPT_NOSIGNAL, 1L);
  set_option(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (tunnel) {
    const std::string proxy_url = "http://" + proxy->host + ":" + std::to_string(proxy->port);
    set_option(easy_, CURLOPT_PROXY, proxy_url.c_str());
    set_option(easy_, CURLOPT_HTTPPROXYTUNNEL, 1L);
    proxy_headers_ = curl().slist_append(nullptr, "Proxy-Connection:");
    if (proxy_headers_ == nullptr) return false;
    set_option(easy_, CURLOPT_PROXYHEADER, proxy_headers_);
    set_option(easy_, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    if (proxy_credentials != nullptr) {
      set_option(easy_, CURLOPT_PROXYUSERNAME, proxy_credentials->user_name.c_str());
      set_option(easy_, CURLOPT_PROXYPASSWORD, proxy_credentials->password.c_str());
      set_option(easy_, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    }
  } else {
    // Never a proxy from the environment.
    set_option(easy_, CURLOPT_PROXY, "");
  }
  // curl's own limit only backs up the phase deadlines below.
  if (t.resolve > 0 && t.connect > 0 && t.send > 0) {
    const long total = static_cast<long>(t.resolve) + t.connect + t.send;
    set_option(easy_, CURLOPT_CONNECTTIMEOUT_MS, total);
  }
  if (curl().multi_add_handle(multi_, easy_) != CURLM_OK) return false;
  added_ = true;

  const bool needs_handshake = to.secure || tunnel;
  const auto start = Clock::now();
  enum class Phase { kResolve, kConnect, kHandshake } phase = Phase::kResolve;
  auto deadline = deadline_after(start, t.resolve);
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl().multi_perform(multi_, &running) != CURLM_OK) return false;
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl().multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done = true;
        result = message->data.result;
      }
    }
    if (done) break;

    curl_off_t resolved_us = 0;
    curl_off_t connected_us = 0;
    curl().easy_getinfo(easy_, CURLINFO_NAMELOOKUP_TIME_T, &resolved_us);
    curl().easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected_us);
    if (phase == Phase::kResolve && (resolved_us > 0 || connected_us > 0)) {
      phase = Phase::kConnect;
      deadline = deadline_after(start + std::chrono::microseconds(resolved_us), t.connect);
    }
    if (phase == Phase::kConnect && connected_us > 0 && needs_handshake) {
      phase = Phase::kHandshake;
      deadline = deadline_after(start + std::chrono::microseconds(connected_us), t.send);
    }
    const auto until = earlier(deadline, request_end_);
    if (passed(until)) return false;

    long curl_wait = -1;
    curl().multi_timeout(multi_, &curl_wait);
    int wait = milliseconds_until(until, kLongestPollMs);
    if (curl_wait >= 0 && curl_wait < wait) wait = static_cast<int>(curl_wait);
    if (curl().multi_poll(multi_, nullptr, 0, wait, nullptr) != CURLM_OK) return false;
  }
  if (result != CURLE_OK) return false;
  return curl().easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &socket_) == CURLE_OK &&
         socket_ != CURL_SOCKET_BAD;
}

bool Wire::connect_directly(const SocketAddress& address, int timeout_ms) {
  const int fd =
      ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return false;
  socket_ = fd;
  own_socket_ = true;
  // As curl does: a request sent in two writes (a large body after the head) is not held back.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0) {
    return true;
  }
  if (errno != EINPROGRESS && errno != EINTR) return false;
  // The connection is still being made (on this machine it mostly is made by now): the first
  // write tells how it went, and waits for it no longer than the connect phase allows.
  connect_end_ = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
  connecting_ = true;
  return true;
}

bool Wire::wait_for(short events, std::optional<Clock::time_point> deadline) {
  for (;;) {
    pollfd p{socket_, events, 0};
    const int wait = deadline ? milliseconds_until(deadline, INT32_MAX) : -1;
    const int n = poll(&p, 1, wait);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

// A plain connection is written and read on the socket itself: curl keeps nothing of its own on
// it, and through curl a read would hand out no more than curl's buffer size. TLS goes through
// curl.
Wire::Io Wire::send_some(std::string_view bytes, std::size_t& sent) {
  sent = 0;
  if (tls_) {
    const CURLcode rc = curl().easy_send(easy_, bytes.data(), bytes.size(), &sent);
    return rc == CURLE_OK ? Io::kDone : rc == CURLE_AGAIN ? Io::kAgain : Io::kFailed;
  }
  const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::kAgain : Io::kFailed;
}

Wire::Io Wire::receive_some(char* into, std::size_t room, std::size_t& got) {
  got = 0;
  if (tls_) {
    const CURLcode rc = curl().easy_recv(easy_, into, room, &got);
    return rc == CURLE_OK ? Io::kDone : rc == CURLE_AGAIN ? Io::kAgain : Io::kFailed;
  }
  const ssize_t n = ::recv(socket_, into, room, 0);
  if (n >= 0) {
    got = static_cast<std::size_t>(n);
    return Io::kDone;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::kAgain : Io::kFailed;
}

bool Wire::send_all(std::string_view bytes, int timeout_ms) {
  std::optional<SigpipeBlock> block;
  if (tls_) block.emplace();
  auto deadline = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
  while (!bytes.empty()) {
    if (passed(request_end_)) return false;
    std::size_t sent = 0;
    const Io io = send_some(bytes, sent);
    if (io == Io::kDone) {
      connecting_ = false;
      bytes.remove_prefix(std::min(sent, bytes.size()));
      deadline = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
      continue;
    }
    // A connection still being made has its own time-out.
    if (io == Io::kFailed || !wait_for(POLLOUT, connecting_ ? connect_end_ : deadline)) {
      return false;
    }
  }
  awaiting_reply_ = true;
  return true;
}

bool Wire::fill(int timeout_ms, bool& closed) {
  closed = false;
  if (begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Past the end of the request nothing more is received, even when bytes are there at once.
  if (end_ == kBufferSize || passed(request_end_)) return false;
  std::optional<SigpipeBlock> block;
  if (tls_) block.emplace();
  const auto deadline = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
  // Right after a request the reply cannot be there yet: wait before the first attempt. TLS may
  // hold decrypted bytes that the socket does not show, so it always tries first.
  if (awaiting_reply_ && !tls_ && !wait_for(POLLIN, deadline)) return false;
  awaiting_reply_ = false;
  for (;;) {
    std::size_t n = 0;
    const Io io = receive_some(buffer_.get() + end_, kBufferSize - end_, n);
    if (io == Io::kDone) {
      closed = n == 0;
      end_ += std::min(n, kBufferSize - end_);
      return true;
    }
    if (io == Io::kFailed || !wait_for(POLLIN, deadline)) return false;
  }
}

}  // namespace quelvor::platform::winhttp
