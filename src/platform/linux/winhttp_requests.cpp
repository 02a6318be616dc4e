// The HTTP library's request operations on Linux: the handles' settings are checked and kept
// here, and a request is made by its exchanges with the server (winhttp_exchange.cpp). A plain
// connection to an address in numbers is made by this library itself; for the others libcurl,
// loaded at run time when the first of them needs it, resolves, connects (through a proxy tunnel
// for https when asked) and makes the TLS handshake. The request and the response are written and
// read by this library, so that nothing of curl's own goes on the wire and every phase has its own
// time-out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "platform/linux/winhttp_internal.h"
#include "platform/linux/winhttp_io.h"
#include "platform/winhttp.h"

namespace quelvor::platform {
namespace winhttp {
namespace {

// The disable-feature bits that WinHttpSetOption accepts; any other bit makes it fail. Of these
// two bits, only the redirect bit changes anything on the request.
constexpr std::uint32_t kKnownDisableFlags = kWinHttpDisableCookies | kWinHttpDisableRedirects;

// A session hands out its shared timeouts, which each later request copies in WinHttpOpenRequest.
// A request's own copy can be changed only before it is sent. Any other stage or handle kind gives
// null, so WinHttpSetTimeouts fails.
Timeouts* timeouts_of(WinHttpHandle handle) {
  if (auto* s = lookup<Session>(handle)) return &s->state->timeouts;
  if (auto* r = lookup<Request>(handle))
    return r->stage == Stage::kCreated ? &r->timeouts : nullptr;
  return nullptr;
}

// Basic credentials are refused when the user name is null, empty or contains a colon. A null
// password becomes an empty one. Both texts are converted to the code page.
std::optional<Credentials> credentials(const char16_t* user_name, const char16_t* password) {
  const std::u16string_view user = wide_view(user_name, kWinHttpLengthToNul);
  if (user.empty() || user.find(u':') != std::u16string_view::npos) return std::nullopt;
  return Credentials{to_code_page(user), to_code_page(wide_view(password, kWinHttpLengthToNul))};
}

}  // namespace
}  // namespace winhttp

using winhttp::lookup;

// Plain requests to addresses in numbers need nothing but the system's sockets, so HTTP is
// always there; a request that needs libcurl where it cannot be loaded fails as one that cannot
// connect.
bool WinHttpCheckPlatform() {
  // Always true: whether libcurl can be loaded is learned only when a connection needs it.
  return true;
}

WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                          const char16_t* proxy_list, const char16_t* proxy_bypass,
                          std::uint32_t flags) {
  // Any flag or any bypass list refuses the session. For other access types the proxy list is
  // ignored and the session has no proxies.
  if (flags != 0 || proxy_bypass != nullptr) return nullptr;
  auto session = std::make_unique<winhttp::Session>();
  if (access_type == kWinHttpAccessTypeNamedProxy) {
    // A unit beyond ASCII anywhere refuses the list, even in an entry for another scheme.
    const std::u16string_view list = winhttp::wide_view(proxy_list, kWinHttpLengthToNul);
    if (!ascii::all_ascii(list)) return nullptr;
    // After the ASCII check, narrowing each unit to a char is exact.
    auto proxies = winhttp::parse_proxy_list(std::string(list.begin(), list.end()));
    if (!proxies) return nullptr;
    session->state->proxies = std::move(*proxies);
  }
  session->state->user_agent =
      winhttp::to_code_page(winhttp::wide_view(user_agent, kWinHttpLengthToNul));
  // A CR or LF anywhere in the converted user agent refuses the session. A null user agent gives
  // an empty one.
  if (session->state->user_agent.find_first_of("\r\n") != std::string::npos) return nullptr;
  // enroll takes ownership of the object and returns the handle that lookup finds it by.
  return winhttp::enroll(std::move(session));
}

WinHttpHandle WinHttpConnect(WinHttpHandle session_handle, const char16_t* server_name,
                             std::uint16_t server_port, std::uint32_t reserved) {
  auto* session = lookup<winhttp::Session>(session_handle);
  if (session == nullptr || reserved != 0) return nullptr;
  const std::u16string_view name = winhttp::wide_view(server_name, kWinHttpLengthToNul);
  if (!ascii::all_ascii(name)) return nullptr;
  // The name was checked to be ASCII, so copying unit by unit loses nothing.
  std::string host(name.begin(), name.end());
  if (!winhttp::is_valid_host(host)) return nullptr;
  // libcurl resolves a host given by name and makes the connections through a proxy: it is
  // loaded now, when such a connection is first asked for, rather than when its request is sent.
  if (!winhttp::numeric_address(host, server_port) || !session->state->proxies.empty()) {
    // The result is not checked here: if libcurl cannot be loaded, Wire::open calls curl_ready
    // again when connecting and fails.
    winhttp::curl_ready();
  }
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
  // Versions, referrers, accept types and every flag but the secure one are refused.
  auto* connection = lookup<winhttp::Connection>(connection_handle);
  if (connection == nullptr || version != nullptr || referrer != nullptr ||
      accept_types != nullptr || (flags & ~kWinHttpFlagSecure) != 0) {
    return nullptr;
  }
  auto request = std::make_unique<winhttp::Request>();
  const std::u16string_view method = winhttp::wide_view(verb, kWinHttpLengthToNul);
  // A null or empty verb gives GET; any other verb must convert to an HTTP token, so a verb with a
  // space or control character fails.
  request->method = method.empty() ? "GET" : winhttp::to_utf8(method);
  if (!winhttp::is_token(request->method)) return nullptr;

  request->session = connection->session;
  // The session's timeouts are copied at this moment, so a later WinHttpSetTimeouts on the session
  // does not reach this request.
  request->timeouts = connection->session->timeouts;
  request->origin.secure = (flags & kWinHttpFlagSecure) != 0;
  // TLS is libcurl's.
  if (request->origin.secure) winhttp::curl_ready();
  request->origin.host = connection->host;
  // Port 0 picks the scheme's default: with no port given, a secure request gets
  // kInternetDefaultHttpsPort, and any other gets kInternetDefaultHttpPort.
  request->origin.port = connection->port != 0    ? connection->port
                         : request->origin.secure ? kInternetDefaultHttpsPort
                                                  : kInternetDefaultHttpPort;
  std::u16string_view object = winhttp::wide_view(object_name, kWinHttpLengthToNul);
  // For example, "/a?b#c" becomes "/a?b".
  object = object.substr(0, object.find(u'#'));  // a fragment is never sent
  // A null or empty object gives "/". Otherwise the UTF-8 bytes are escaped, so "/a b" becomes
  // "/a%20b".
  request->origin.target = object.empty() ? "/" : winhttp::escape_target(winhttp::to_utf8(object));
  // The current address starts as the origin.
  request->current = request->origin;
  request->headers.append("Connection", "Keep-Alive");
  return winhttp::enroll(std::move(request));
}

bool WinHttpSetTimeouts(WinHttpHandle handle, int resolve_timeout, int connect_timeout,
                        int send_timeout, int receive_timeout) {
  // Every value is checked before any is stored, so a failed call leaves the old timeouts in
  // place.
  winhttp::Timeouts* t = winhttp::timeouts_of(handle);
  if (t == nullptr) return false;
  for (int v : {resolve_timeout, connect_timeout, send_timeout, receive_timeout}) {
    if (v < -1) return false;
  }
  // Both -1 and 0 become 0, which the connection code reads as no deadline. For example, (-1,
  // 5000, 0, 30000) is stored as resolve 0, connect 5000, send 0, receive 30000.
  const auto limit = [](int v) { return v < 0 ? 0 : v; };
  *t = {limit(resolve_timeout), limit(connect_timeout), limit(send_timeout),
        limit(receive_timeout)};
  return true;
}

bool WinHttpSetCredentials(WinHttpHandle request_handle, std::uint32_t auth_targets,
                           std::uint32_t auth_scheme, const char16_t* user_name,
                           const char16_t* password, void* auth_params) {
  auto* request = lookup<winhttp::Request>(request_handle);
  // Only Basic is accepted, and only before the request is sent.
  if (request == nullptr || request->stage != winhttp::Stage::kCreated ||
      auth_scheme != kWinHttpAuthSchemeBasic || auth_params != nullptr) {
    return false;
  }
  auto c = winhttp::credentials(user_name, password);
  if (!c) return false;
  // The target must be exactly the server or exactly the proxy; any other value fails. A later
  // call for the same target replaces the earlier credentials.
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
  // Only request handles that are not yet sent accept options. Each option's value must be exactly
  // one 32-bit number.
  auto* request = lookup<winhttp::Request>(handle);
  if (request == nullptr || request->stage != winhttp::Stage::kCreated || buffer == nullptr ||
      buffer_length != sizeof(std::uint32_t)) {
    return false;
  }
  std::uint32_t value = 0;
  // The number is copied out because the caller's buffer need not be aligned.
  std::memcpy(&value, buffer, sizeof value);
  if (option == kWinHttpOptionDisableFeature) {
    // Zero or an unknown bit fails. The cookie bit is accepted, but nothing is recorded for it.
    if (value == 0 || (value & ~winhttp::kKnownDisableFlags) != 0) return false;
    if ((value & kWinHttpDisableRedirects) != 0) request->follow_redirects = false;
    return true;
  }
  // Enabling a feature succeeds only for revocation checking, and it records nothing.
  if (option == kWinHttpOptionEnableFeature) return value == kWinHttpEnableSslRevocation;
  return false;
}

bool WinHttpAddRequestHeaders(WinHttpHandle request_handle, const char16_t* headers,
                              std::uint32_t length, std::uint32_t modifiers) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::kCreated || headers == nullptr) {
    return false;
  }
  // The length may be kWinHttpLengthToNul. The text is converted to the code page before the
  // header list parses it with the caller's modifiers.
  const std::u16string_view text = winhttp::wide_view(headers, length);
  return request->headers.add(winhttp::to_code_page(text), modifiers);
}

bool WinHttpSendRequest(WinHttpHandle request_handle, const char16_t* headers,
                        std::uint32_t headers_length, const void* optional,
                        std::uint32_t optional_length, std::uint32_t total_length,
                        std::uintptr_t context) {
  static_cast<void>(context);
  auto* request = lookup<winhttp::Request>(request_handle);
  // The whole body must come with this call: total_length equal to optional_length is the only
  // accepted form.
  if (request == nullptr || request->stage != winhttp::Stage::kCreated ||
      total_length != optional_length || (optional == nullptr && optional_length != 0)) {
    return false;
  }
  if (headers != nullptr && headers_length != 0 &&
      !WinHttpAddRequestHeaders(request_handle, headers, headers_length,
                                kWinHttpAddReqFlagAdd | kWinHttpAddReqFlagReplace)) {
    return false;
  }
  if (optional_length != 0) {
    // The body is copied, so the caller's buffer need not outlive this call.
    request->body.assign(static_cast<const char*>(optional), optional_length);
  }
  // The stage is set to kFailed before the exchange starts. If start_exchange fails, the request
  // stays in kFailed, and every later call that needs kCreated, kSent or kReceived refuses it.
  request->stage = winhttp::Stage::kFailed;
  // One deadline for the whole request is taken from now and the request's timeouts. The
  // connection code stops every phase at it.
  request->deadline = winhttp::request_deadline(winhttp::Clock::now(), request->timeouts);
  if (!winhttp::start_exchange(*request)) return false;
  request->stage = winhttp::Stage::kSent;
  return true;
}

bool WinHttpReceiveResponse(WinHttpHandle request_handle, void* reserved) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || request->stage != winhttp::Stage::kSent || reserved != nullptr) {
    return false;
  }
  // Same pattern as sending: a failed receive leaves the request in kFailed.
  request->stage = winhttp::Stage::kFailed;
  if (!winhttp::receive_response(*request)) return false;
  request->stage = winhttp::Stage::kReceived;
  return true;
}

bool WinHttpQueryDataAvailable(WinHttpHandle request_handle, std::uint32_t* bytes_available) {
  auto* request = lookup<winhttp::Request>(request_handle);
  if (request == nullptr || bytes_available == nullptr) return false;
  // No stage check here: body_bytes_ready alone decides whether a body can be read. An empty
  // result fails the call.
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
  // With bytes_to_read 0, nothing is copied, and the call succeeds with *bytes_read 0.
  const std::size_t n = std::min<std::size_t>(*ready, bytes_to_read);
  // The ready body bytes are the first bytes the wire holds. The wire and the decoder then both
  // drop the same n bytes, so they stay in step.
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
  // Only a received response can be queried; custom header names and any index but 0 are refused.
  if (request == nullptr || request->stage != winhttp::Stage::kReceived || name != nullptr ||
      buffer_length == nullptr || (index != nullptr && *index != 0)) {
    return false;
  }
  // Content-Length as a number needs 1 to 10 digits and nothing else. The 10-digit cap keeps
  // stoull from overflowing, and the UINT32_MAX check still refuses, for example, "4294967296".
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
  // The only other level served is the raw header block with CRLF line ends.
  if (info_level != kWinHttpQueryRawHeadersCrlf) return false;
  const std::u16string units = winhttp::from_code_page(request->head.block);
  // The NUL is counted. For example, a 100-byte ASCII block needs 101 units, which is 202 bytes. A
  // smaller buffer gets 202 back and the call fails; on success the length given back is 200,
  // without the NUL.
  const std::size_t needed = (units.size() + 1) * sizeof(char16_t);
  if (needed > UINT32_MAX) return false;
  if (buffer == nullptr || *buffer_length < needed) {
    *buffer_length = static_cast<std::uint32_t>(needed);
    return false;
  }
  // c_str supplies the terminating NUL, so copying needed bytes includes it.
  std::memcpy(buffer, units.c_str(), needed);
  *buffer_length = static_cast<std::uint32_t>(needed - sizeof(char16_t));
  return true;
}

}  // namespace quelvor::platform
