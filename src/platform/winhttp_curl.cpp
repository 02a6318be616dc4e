// The HTTP library operations over libcurl. curl only resolves, connects (through a proxy tunnel
// for https when asked) and makes the TLS handshake; the request and the response are written and
// read here, so that nothing of curl's own goes on the wire and every phase has its own time-out.
#include <curl/curl.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/winhttp.h"
#include "platform/winhttp_internal.h"

namespace quelvor::platform {

struct WinHttpObject {
  virtual ~WinHttpObject() = default;
};

namespace winhttp {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr int kMaxRedirects = 10;
constexpr int kMaxInterimResponses = 16;
constexpr int kLongestPollMs = 1000;
constexpr std::uint32_t kKnownDisableFlags = kWinHttpDisableCookies | kWinHttpDisableRedirects;

// Milliseconds per phase; 0 means no limit.
struct Timeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

// One request as a whole, from sending through the end of its body and redirects included, may
// take this many times its longest phase time-out: a page that keeps arriving, however slowly,
// holds a request no longer than that. Room enough for every phase of a slow but steady exchange.
constexpr int kRequestBoundFactor = 3;

struct SessionState {
  std::vector<ProxyEntry> proxies;
  std::string user_agent;
  Timeouts timeouts;
};

struct Session final : WinHttpObject {
  std::shared_ptr<SessionState> state = std::make_shared<SessionState>();
};

struct Connection final : WinHttpObject {
  std::shared_ptr<const SessionState> session;
  std::string host;
  std::uint16_t port = 0;
};

struct Credentials {
  std::string user_name;  // code page bytes
  std::string password;
};

// ---------------------------------------------------------------------------------------------
// Handles

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<WinHttpObject*>& live_handles() {
  static std::unordered_set<WinHttpObject*> handles;
  return handles;
}

WinHttpHandle enroll(std::unique_ptr<WinHttpObject> object) {
  const std::lock_guard lock(registry_mutex());
  live_handles().insert(object.get());
  return object.release();
}

// The object behind a live handle of the wanted kind, or null. A handle is used by one thread at
// a time; the lock only keeps the set of live handles consistent.
template <class T>
T* lookup(WinHttpHandle handle) {
  if (handle == nullptr) return nullptr;
  const std::lock_guard lock(registry_mutex());
  if (live_handles().count(handle) == 0) return nullptr;
  return dynamic_cast<T*>(handle);
}

// libcurl's operations, resolved when the first request needs them rather than when the program
// starts: loading the library and its many dependencies takes longer than the rest of the
// program's start-up.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_send) easy_send = nullptr;
  decltype(&::curl_easy_recv) easy_recv = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_timeout) multi_timeout = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  bool ready = false;
};

template <class F>
bool resolve(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
  return function != nullptr;
}

CurlLibrary load_curl() {
  CurlLibrary c;
  // Kept for the rest of the program's life.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return c;
  const bool all = resolve(library, "curl_global_init", c.global_init) &&
                   resolve(library, "curl_easy_init", c.easy_init) &&
                   resolve(library, "curl_easy_cleanup", c.easy_cleanup) &&
                   resolve(library, "curl_easy_setopt", c.easy_setopt) &&
                   resolve(library, "curl_easy_getinfo", c.easy_getinfo) &&
                   resolve(library, "curl_easy_send", c.easy_send) &&
                   resolve(library, "curl_easy_recv", c.easy_recv) &&
                   resolve(library, "curl_multi_init", c.multi_init) &&
                   resolve(library, "curl_multi_cleanup", c.multi_cleanup) &&
                   resolve(library, "curl_multi_add_handle", c.multi_add_handle) &&
                   resolve(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
                   resolve(library, "curl_multi_perform", c.multi_perform) &&
                   resolve(library, "curl_multi_info_read", c.multi_info_read) &&
                   resolve(library, "curl_multi_timeout", c.multi_timeout) &&
                   resolve(library, "curl_multi_poll", c.multi_poll) &&
                   resolve(library, "curl_slist_append", c.slist_append) &&
                   resolve(library, "curl_slist_free_all", c.slist_free_all);
  c.ready = all && c.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return c;
}

const CurlLibrary& curl() {
  static const CurlLibrary library = load_curl();
  return library;
}

// Whether libcurl is there to be used; everything else here runs only after it said yes.
bool curl_ready() {
  return curl().ready;
}

// ---------------------------------------------------------------------------------------------
// The connection itself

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

// The end of a request begun at `start`; none when no phase has a limit.
std::optional<Clock::time_point> request_deadline(Clock::time_point start, const Timeouts& t) {
  const int longest = std::max({t.resolve, t.connect, t.send, t.receive});
  if (longest <= 0) return std::nullopt;
  return start + milliseconds(std::int64_t{longest} * kRequestBoundFactor);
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

// One connection to the server or the proxy, made by curl, with the bytes received and not yet
// taken. No wait goes beyond the end of the request it serves.
class Wire {
 public:
  explicit Wire(std::optional<Clock::time_point> request_end) : request_end_(request_end) {}
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  ~Wire() {
    // Closing a TLS connection sends its close notice.
    std::optional<SigpipeBlock> block;
    if (tls_) block.emplace();
    if (multi_ != nullptr && easy_ != nullptr) curl().multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl().easy_cleanup(easy_);
    if (multi_ != nullptr) curl().multi_cleanup(multi_);
    curl().slist_free_all(proxy_headers_);
  }

  // Resolves, connects and, for https, makes the TLS handshake (after the proxy's CONNECT when
  // the request goes through one), each phase within its own time-out.
  bool open(const Address& to, const ProxyEntry* proxy, const Credentials* proxy_credentials,
            const Timeouts& t);
  bool send_all(std::string_view bytes, int timeout_ms);
  // Receives more bytes behind those held. False on an error or when nothing arrives in time;
  // `closed` tells that the peer closed the connection instead.
  bool fill(int timeout_ms, bool& closed);

  std::string_view held() const noexcept { return {buffer_.get() + begin_, end_ - begin_}; }
  void take(std::size_t n) noexcept { begin_ += n; }

 private:
  enum class Io { done, again, failed };
  Io send_some(std::string_view bytes, std::size_t& sent);
  Io receive_some(char* into, std::size_t room, std::size_t& got);
  bool wait_for(short events, std::optional<Clock::time_point> deadline);

  std::optional<Clock::time_point> request_end_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* proxy_headers_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  bool tls_ = false;
  bool awaiting_reply_ = false;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

bool Wire::open(const Address& to, const ProxyEntry* proxy, const Credentials* proxy_credentials,
                const Timeouts& t) {
  multi_ = curl().multi_init();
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

  const bool needs_handshake = to.secure || tunnel;
  const auto start = Clock::now();
  enum class Phase { resolve, connect, handshake } phase = Phase::resolve;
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
    if (phase == Phase::resolve && (resolved_us > 0 || connected_us > 0)) {
      phase = Phase::connect;
      deadline = deadline_after(start + std::chrono::microseconds(resolved_us), t.connect);
    }
    if (phase == Phase::connect && connected_us > 0 && needs_handshake) {
      phase = Phase::handshake;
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
    return rc == CURLE_OK ? Io::done : rc == CURLE_AGAIN ? Io::again : Io::failed;
  }
  const ssize_t n = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (n >= 0) {
    sent = static_cast<std::size_t>(n);
    return Io::done;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::again : Io::failed;
}

Wire::Io Wire::receive_some(char* into, std::size_t room, std::size_t& got) {
  got = 0;
  if (tls_) {
    const CURLcode rc = curl().easy_recv(easy_, into, room, &got);
    return rc == CURLE_OK ? Io::done : rc == CURLE_AGAIN ? Io::again : Io::failed;
  }
  const ssize_t n = ::recv(socket_, into, room, 0);
  if (n >= 0) {
    got = static_cast<std::size_t>(n);
    return Io::done;
  }
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Io::again : Io::failed;
}

bool Wire::send_all(std::string_view bytes, int timeout_ms) {
  std::optional<SigpipeBlock> block;
  if (tls_) block.emplace();
  auto deadline = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
  while (!bytes.empty()) {
    if (passed(request_end_)) return false;
    std::size_t sent = 0;
    const Io io = send_some(bytes, sent);
    if (io == Io::done) {
      bytes.remove_prefix(std::min(sent, bytes.size()));
      deadline = earlier(deadline_after(Clock::now(), timeout_ms), request_end_);
      continue;
    }
    if (io == Io::failed || !wait_for(POLLOUT, deadline)) return false;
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
    if (io == Io::done) {
      closed = n == 0;
      end_ += std::min(n, kBufferSize - end_);
      return true;
    }
    if (io == Io::failed || !wait_for(POLLIN, deadline)) return false;
  }
}

// ---------------------------------------------------------------------------------------------
// The request

enum class Stage { created, sent, received, failed };

struct Request final : WinHttpObject {
  std::shared_ptr<const SessionState> session;
  Address origin;   // the address the request was opened for
  Address current;  // the address of the exchange under way
  std::string method;
  Timeouts timeouts;
  std::optional<Credentials> server_credentials;
  std::optional<Credentials> proxy_credentials;
  bool follow_redirects = true;
  HeaderList headers;
  std::string body;

  Stage stage = Stage::created;
  std::optional<Clock::time_point> deadline;  // of the whole request, once it is sent
  std::unique_ptr<Wire> wire;
  ResponseHead head;
  BodyDecoder body_decoder;
  bool closed = false;  // the peer closed the connection after the bytes held
  bool broken = false;
};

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

// Connects to r.current and sends the request.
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

// Makes body bytes ready at the front of the held bytes: answers how many (0 at the end of the
// body), or nullopt when the body broke off.
std::optional<std::size_t> ready_body_bytes(Request& r) {
  Wire& w = *r.wire;
  for (;;) {
    const BodyDecoder::Step step = r.body_decoder.next(w.held(), r.closed);
    w.take(step.skip);
    switch (step.kind) {
      case BodyDecoder::Kind::body:
        return step.ready;
      case BodyDecoder::Kind::end:
        return 0;
      case BodyDecoder::Kind::broken:
        return std::nullopt;
      case BodyDecoder::Kind::more:
        break;
    }
    if (r.closed || !w.fill(r.timeouts.receive, r.closed)) return std::nullopt;
  }
}

// The bytes ready for reading, or nullopt once the body has broken off.
std::optional<std::size_t> body_bytes_ready(Request& r) {
  if (r.stage != Stage::received || r.broken) return std::nullopt;
  const auto ready = ready_body_bytes(r);
  if (!ready) r.broken = true;
  return ready;
}

Timeouts* timeouts_of(WinHttpHandle handle) {
  if (auto* s = lookup<Session>(handle)) return &s->state->timeouts;
  if (auto* r = lookup<Request>(handle)) return r->stage == Stage::created ? &r->timeouts : nullptr;
  return nullptr;
}

std::optional<Credentials> credentials(const char16_t* user_name, const char16_t* password) {
  const std::u16string_view user = wide_view(user_name, kWinHttpLengthToNul);
  if (user.empty() || user.find(u':') != std::u16string_view::npos) return std::nullopt;
  return Credentials{to_code_page(user), to_code_page(wide_view(password, kWinHttpLengthToNul))};
}

}  // namespace
}  // namespace winhttp

using winhttp::lookup;

bool WinHttpCheckPlatform() {
  return winhttp::curl_ready();
}

WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                          const char16_t* proxy_list, const char16_t* proxy_bypass,
                          std::uint32_t flags) {
  if (!winhttp::curl_ready() || flags != 0 || proxy_bypass != nullptr) return nullptr;
  auto session = std::make_unique<winhttp::Session>();
  if (access_type == kWinHttpAccessTypeNamedProxy) {
    const std::u16string_view list = winhttp::wide_view(proxy_list, kWinHttpLengthToNul);
    for (char16_t c : list) {
      if (c >= 0x80) return nullptr;
    }
    std::string ascii(list.begin(), list.end());
    auto proxies = winhttp::parse_proxy_list(ascii);
    if (!proxies) return nullptr;
    session->state->proxies = std::move(*proxies);
  }
  session->state->user_agent =
      winhttp::to_code_page(winhttp::wide_view(user_agent, kWinHttpLengthToNul));
  if (session->state->user_agent.find_first_of("\r\n") != std::string::npos) return nullptr;
  return winhttp::enroll(std::move(session));
}

WinHttpHandle WinHttpConnect(WinHttpHandle session_handle, const char16_t* server_name,
                             std::uint16_t server_port, std::uint32_t reserved) {
  auto* session = lookup<winhttp::Session>(session_handle);
  if (session == nullptr || reserved != 0) return nullptr;
  const std::u16string_view name = winhttp::wide_view(server_name, kWinHttpLengthToNul);
  std::string host;
  for (char16_t c : name) {
    if (c >= 0x80) return nullptr;
    host += static_cast<char>(c);
  }
  if (!winhttp::is_valid_host(host)) return nullptr;
  auto connection = std::make_unique<winhttp::Connection>();
  connection->session = session->state;
  connection->host = std::move(host);
  connection->port = server_port;
  return winhttp::enroll(std::move(connection));
}

WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection_handle, const char16_t* verb,
                                 const char16_t* object_name, const char16_t* version,
                                 const char16_t* referrer, const char16_t* const* accept_types,
                                 std::uint32_t flags) {
  auto* connection = lookup<winhttp::Connection>(connection_handle);
  if (connection == nullptr || version != nullptr || referrer != nullptr ||
      accept_types != nullptr || (flags & ~kWinHttpFlagSecure) != 0) {
    return nullptr;
  }
  auto request = std::make_unique<winhttp::Request>();
  const std::u16string_view method = winhttp::wide_view(verb, kWinHttpLengthToNul);
  request->method = method.empty() ? "GET" : winhttp::to_utf8(method);
  if (!winhttp::is_token(request->method)) return nullptr;

  request->session = connection->session;
  request->timeouts = connection->session->timeouts;
  request->origin.secure = (flags & kWinHttpFlagSecure) != 0;
  request->origin.host = connection->host;
  request->origin.port = connection->port != 0    ? connection->port
                         : request->origin.secure ? kInternetDefaultHttpsPort
                                                  : kInternetDefaultHttpPort;
  std::u16string_view object = winhttp::wide_view(object_name, kWinHttpLengthToNul);
  object = object.substr(0, object.find(u'#'));  // a fragment is never sent
  request->origin.target = object.empty() ? "/" : winhttp::escape_target(winhttp::to_utf8(object));
  request->current = request->origin;
  request->headers.append("Connection", "Keep-Alive");
  return winhttp::enroll(std::move(request));
}

bool WinHttpSetTimeouts(WinHttpHandle handle, int resolve_timeout, int connect_timeout,
                        int send_timeout, int receive_timeout) {
  winhttp::Timeouts* t = winhttp::timeouts_of(handle);
  if (t == nullptr) return false;
  for (int v : {resolve_timeout, connect_timeout, send_timeout, receive_timeout}) {
    if (v < -1) return false;
  }
  const auto limit = [](int v) { return v < 0 ? 0 : v; };
  *t = {limit(resolve_timeout), limit(connect_timeout), limit(send_timeout),
        limit(receive_timeout)};
  return true;
}

bool WinHttpSetCredentials(WinHttpHandle request_handle, std::uint32_t auth_targets,
                           std::uint32_t auth_scheme, const char16_t* user_name,
                           const char16_t* password, void* auth_params) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::created ||
      auth_scheme != kWinHttpAuthSchemeBasic || auth_params != nullptr) {
    return false;
  }
  auto c = winhttp::credentials(user_name, password);
  if (!c) return false;
  if (auth_targets == kWinHttpAuthTargetServer) {
    request->server_credentials = std::move(c);
  } else if (auth_targets == kWinHttpAuthTargetProxy) {
    request->proxy_credentials = std::move(c);
  } else {
    return false;
  }
  return true;
}

bool WinHttpSetOption(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                      std::uint32_t buffer_length) {
  auto* request = lookup<winhttp::Request>(handle);
  if (request == nullptr || request->stage != winhttp::Stage::created || buffer == nullptr ||
      buffer_length != sizeof(std::uint32_t)) {
    return false;
  }
  std::uint32_t value = 0;
  std::memcpy(&value, buffer, sizeof value);
  if (option == kWinHttpOptionDisableFeature) {
    if (value == 0 || (value & ~winhttp::kKnownDisableFlags) != 0) return false;
    if ((value & kWinHttpDisableRedirects) != 0) request->follow_redirects = false;
    return true;
  }
  if (option == kWinHttpOptionEnableFeature) return value == kWinHttpEnableSslRevocation;
  return false;
}

bool WinHttpAddRequestHeaders(WinHttpHandle request_handle, const char16_t* headers,
                              std::uint32_t length, std::uint32_t modifiers) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::created || headers == nullptr) {
    return false;
  }
  const std::u16string_view text = winhttp::wide_view(headers, length);
  return request->headers.add(winhttp::to_code_page(text), modifiers);
}

bool WinHttpSendRequest(WinHttpHandle request_handle, const char16_t* headers,
                        std::uint32_t headers_length, const void* optional,
                        std::uint32_t optional_length, std::uint32_t total_length,
                        std::uintptr_t context) {
  static_cast<void>(context);
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::created ||
      total_length != optional_length || (optional == nullptr && optional_length != 0)) {
    return false;
  }
  if (headers != nullptr && headers_length != 0 &&
      !WinHttpAddRequestHeaders(request_handle, headers, headers_length,
                                kWinHttpAddReqFlagAdd | kWinHttpAddReqFlagReplace)) {
    return false;
  }
  if (optional_length != 0) {
    request->body.assign(static_cast<const char*>(optional), optional_length);
  }
  request->stage = winhttp::Stage::failed;
  request->deadline = winhttp::request_deadline(winhttp::Clock::now(), request->timeouts);
  if (!winhttp::start_exchange(*request)) return false;
  request->stage = winhttp::Stage::sent;
  return true;
}

bool WinHttpReceiveResponse(WinHttpHandle request_handle, void* reserved) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::sent || reserved != nullptr) {
    return false;
  }
  request->stage = winhttp::Stage::failed;
  if (!winhttp::receive_response(*request)) return false;
  request->stage = winhttp::Stage::received;
  return true;
}

bool WinHttpQueryDataAvailable(WinHttpHandle request_handle, std::uint32_t* bytes_available) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || bytes_available == nullptr) return false;
  const auto ready = winhttp::body_bytes_ready(*request);
  if (!ready) return false;
  *bytes_available = static_cast<std::uint32_t>(std::min<std::size_t>(*ready, UINT32_MAX));
  return true;
}

bool WinHttpReadData(WinHttpHandle request_handle, void* buffer, std::uint32_t bytes_to_read,
                     std::uint32_t* bytes_read) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || bytes_read == nullptr || (buffer == nullptr && bytes_to_read != 0)) {
    return false;
  }
  const auto ready = winhttp::body_bytes_ready(*request);
  if (!ready) return false;
  const std::size_t n = std::min<std::size_t>(*ready, bytes_to_read);
  if (n > 0) std::memcpy(buffer, request->wire->held().data(), n);
  request->wire->take(n);
  request->body_decoder.taken(n);
  *bytes_read = static_cast<std::uint32_t>(n);
  return true;
}

bool WinHttpQueryHeaders(WinHttpHandle request_handle, std::uint32_t info_level,
                         const char16_t* name, void* buffer, std::uint32_t* buffer_length,
                         std::uint32_t* index) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::received || name != nullptr ||
      buffer_length == nullptr || (index != nullptr && *index != 0)) {
    return false;
  }
  if (info_level == (kWinHttpQueryContentLength | kWinHttpQueryFlagNumber)) {
    const std::string* length = request->head.header("Content-Length");
    if (length == nullptr || length->empty() || length->size() > 10 || buffer == nullptr ||
        *buffer_length < sizeof(std::uint32_t) ||
        length->find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    const unsigned long long value = std::stoull(*length);
    if (value > UINT32_MAX) return false;
    const auto number = static_cast<std::uint32_t>(value);
    std::memcpy(buffer, &number, sizeof number);
    *buffer_length = sizeof number;
    return true;
  }
  if (info_level != kWinHttpQueryRawHeadersCrlf) return false;
  const std::u16string units = winhttp::from_code_page(request->head.block);
  const std::size_t needed = (units.size() + 1) * sizeof(char16_t);
  if (needed > UINT32_MAX) return false;
  if (buffer == nullptr || *buffer_length < needed) {
    *buffer_length = static_cast<std::uint32_t>(needed);
    return false;
  }
  std::memcpy(buffer, units.c_str(), needed);
  *buffer_length = static_cast<std::uint32_t>(needed - sizeof(char16_t));
  return true;
}

bool WinHttpCloseHandle(WinHttpHandle handle) {
  std::unique_ptr<WinHttpObject> doomed;
  {
    const std::lock_guard lock(winhttp::registry_mutex());
    if (handle == nullptr || winhttp::live_handles().erase(handle) == 0) return false;
    doomed.reset(handle);
  }
  return true;
}

}  // namespace quelvor::platform
