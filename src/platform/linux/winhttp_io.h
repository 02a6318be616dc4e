// The parts of the HTTP library stand-in that make requests, as they use one another: the handle
// registry (winhttp_handles.cpp), libcurl loaded at run time (winhttp_curl.cpp), one connection
// and its I/O (winhttp_wire.cpp) and a request's exchanges with the server (winhttp_exchange.cpp).
// The operations themselves are in winhttp_requests.cpp.
#pragma once

#include <curl/curl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/winhttp_internal.h"
#include "platform/winhttp.h"

namespace quelvor::platform {

struct WinHttpObject {
  virtual ~WinHttpObject() = default;
};

namespace winhttp {

using Clock = std::chrono::steady_clock;

// The bytes one connection holds received and not yet taken.
inline constexpr std::size_t kBufferSize = 256 * 1024;

// ---------------------------------------------------------------------------------------------
// Handles

WinHttpHandle enroll(std::unique_ptr<WinHttpObject> object);
// The object behind a live handle, or null.
WinHttpObject* live_object(WinHttpHandle handle);

// The object behind a live handle of the wanted kind, or null. A handle is used by one thread at
// a time; the registry's lock only keeps the set of live handles consistent.
template <class T>
T* lookup(WinHttpHandle handle) {
  return dynamic_cast<T*>(live_object(handle));
}

// ---------------------------------------------------------------------------------------------
// libcurl's operations, resolved when the first request needs them rather than when the program
// starts: loading the library and its many dependencies takes longer than the rest of the
// program's start-up, and a program whose requests all go to addresses in numbers over plain
// HTTP never loads it.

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

// Loaded on the first call.
const CurlLibrary& curl();
// Whether libcurl is there to be used; everything else here runs only after it said yes.
bool curl_ready();

// ---------------------------------------------------------------------------------------------
// Sessions, connections and their settings

// Milliseconds per phase; 0 means no limit.
struct Timeouts {
  int resolve = 0;
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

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
// The connection itself

// A socket address and its length.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// `host` and `port` as a socket address when the host is an IPv4 address or an IPv6 address in
// brackets; nullopt for a name.
std::optional<SocketAddress> numeric_address(std::string_view host, std::uint16_t port);

// One connection to the server or the proxy, with the bytes received and not yet taken: a plain
// one to an address in numbers made here, any other made by curl. No wait goes beyond the end of
// the request it serves.
class Wire {
 public:
  explicit Wire(std::optional<Clock::time_point> request_end);
  Wire(const Wire&) = delete;
  Wire& operator=(const Wire&) = delete;
  ~Wire();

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
  enum class Io { kDone, kAgain, kFailed };
  bool connect_directly(const SocketAddress& address, int timeout_ms);
  Io send_some(std::string_view bytes, std::size_t& sent);
  Io receive_some(char* into, std::size_t room, std::size_t& got);
  bool wait_for(short events, std::optional<Clock::time_point> deadline);

  std::optional<Clock::time_point> request_end_;
  CURLM* multi_ = nullptr;  // the thread's, not this connection's own
  CURL* easy_ = nullptr;
  bool added_ = false;                            // easy_ is in multi_
  bool own_socket_ = false;                       // socket_ is made here, not by curl
  bool connecting_ = false;                       // the socket made here may not be connected yet
  std::optional<Clock::time_point> connect_end_;  // the end of its connect phase
  curl_slist* proxy_headers_ = nullptr;
  curl_socket_t socket_ = CURL_SOCKET_BAD;
  bool tls_ = false;
  bool awaiting_reply_ = false;
  std::unique_ptr<char[]> buffer_;  // of kBufferSize bytes
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The request

enum class Stage { kCreated, kSent, kReceived, kFailed };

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

  Stage stage = Stage::kCreated;
  std::optional<Clock::time_point> deadline;  // of the whole request, once it is sent
  std::unique_ptr<Wire> wire;
  ResponseHead head;
  BodyDecoder body_decoder;
  bool closed = false;  // the peer closed the connection after the bytes held
  bool broken = false;
};

// The end of a request begun at `start`; none when no phase has a limit.
std::optional<Clock::time_point> request_deadline(Clock::time_point start, const Timeouts& t);
// Connects to r.current and sends the request.
bool start_exchange(Request& r);
// Reads the final response, following redirects as the request allows, up to its body.
bool receive_response(Request& r);
// The body bytes ready for reading at the front of the held bytes (0 at the end of the body), or
// nullopt once the body has broken off.
std::optional<std::size_t> body_bytes_ready(Request& r);

}  // namespace winhttp
}  // namespace quelvor::platform
