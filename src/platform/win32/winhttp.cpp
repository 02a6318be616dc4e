// The HTTP library's request operations on the system's own WinHTTP. Each operation hands its
// arguments to the function of the same name; where this layer's contract is narrower than the
// system's (synchronous use only, the argument forms the logic uses), the narrower rules are
// checked first, so that both implementations refuse the same calls.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shared/winhttp_names.h"
#include "platform/winhttp.h"

namespace quelvor::platform {
namespace {

HINTERNET native(WinHttpHandle handle) noexcept {
  return reinterpret_cast<HINTERNET>(handle);
}

WinHttpHandle wrap(HINTERNET handle) noexcept {
  return reinterpret_cast<WinHttpHandle>(handle);
}

const wchar_t* wide(const char16_t* text) noexcept {
  return reinterpret_cast<const wchar_t*>(text);
}

std::u16string_view view(const char16_t* text) noexcept {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

// One request as a whole is bounded by three times its largest phase time-out. The system's
// response time-out covers the wait for the response head as a whole and the receive time-out
// each of the body's reads; before each, the one that applies is shortened to the time left
// until the request's deadline, and once that has passed nothing more is received. The
// deadline, in GetTickCount milliseconds (never 0), is kept as the request's context value,
// which nothing else uses in synchronous use.
constexpr std::uint64_t kRequestBoundFactor = 3;
constexpr std::uint64_t kLongestBound = 0x7FFFFFFF;

std::optional<DWORD> request_bound(HINTERNET request) noexcept {
  std::uint64_t largest = 0;
  for (const DWORD option : {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT,
                             WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT}) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (!::WinHttpQueryOption(request, option, &value, &size)) continue;
    if (value != 0 && value != INFINITE) largest = std::max<std::uint64_t>(largest, value);
  }
  if (largest == 0) return std::nullopt;
  return static_cast<DWORD>(std::min(largest * kRequestBoundFactor, kLongestBound));
}

void set_deadline(HINTERNET request, DWORD start, DWORD bound) noexcept {
  DWORD_PTR deadline = static_cast<DWORD>(start + bound);
  if (deadline == 0) deadline = 1;
  ::WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &deadline, sizeof deadline);
}

// Milliseconds left until the request's deadline, 0 once it has passed; nothing without one.
std::optional<DWORD> time_left(HINTERNET request) noexcept {
  DWORD_PTR deadline = 0;
  DWORD size = sizeof deadline;
  if (!::WinHttpQueryOption(request, WINHTTP_OPTION_CONTEXT_VALUE, &deadline, &size) ||
      deadline == 0) {
    return std::nullopt;
  }
  const DWORD left = static_cast<DWORD>(deadline) - ::GetTickCount();
  return static_cast<std::int32_t>(left) > 0 ? left : 0;
}

// Fails once the request's deadline has passed; before that, shortens the time-out `option` (a
// wait that could block) to the time left, so that no wait reaches beyond the deadline.
bool past_deadline(HINTERNET request, DWORD option) noexcept {
  const std::optional<DWORD> left = time_left(request);
  if (!left) return false;
  if (*left == 0) {
    ::SetLastError(ERROR_WINHTTP_TIMEOUT);
    return true;
  }
  DWORD current = 0;
  DWORD size = sizeof current;
  const bool unlimited = !::WinHttpQueryOption(request, option, &current, &size) || current == 0 ||
                         current == INFINITE;
  if (unlimited || current > *left) {
    DWORD value = *left;
    ::WinHttpSetOption(request, option, &value, sizeof value);
  }
  return false;
}

using winhttp::is_token;
using winhttp::is_valid_host;

// Whether the authority of an absolute address has a host and, when it names one, a valid port
// (an empty one stands for the default). The system's own splitting is more lenient.
bool has_valid_authority(std::u16string_view url) noexcept {
  const std::size_t scheme_end = url.find(u"://");
  if (scheme_end == std::u16string_view::npos) return false;
  const std::size_t begin = scheme_end + 3;
  std::size_t end = url.find_first_of(u"/?#", begin);
  if (end == std::u16string_view::npos) end = url.size();
  return winhttp::split_authority(url.substr(begin, end - begin)).has_value();
}

// Whether a proxy list can be read: entries "[scheme=][http://]host[:port]" separated by ";" or
// blanks, at least one of them for http or https. An entry for another scheme is passed over
// whatever units it has.
bool is_valid_proxy_list(std::u16string_view list) {
  return winhttp::parse_proxy_list(list).has_value();
}

// Whether every line of a header block is "Name: value" with a token for a name; empty lines
// between CR LF pairs are allowed, a bare CR or LF is not.
bool are_valid_header_lines(std::u16string_view block) {
  return winhttp::read_header_lines(block, [](std::u16string_view, std::u16string_view) {});
}

std::u16string_view header_block(const char16_t* headers, std::uint32_t length) noexcept {
  if (headers == nullptr) return {};
  return length == kWinHttpLengthToNul ? std::u16string_view(headers)
                                       : std::u16string_view(headers, length);
}

}  // namespace

bool WinHttpCheckPlatform() {
  return ::WinHttpCheckPlatform() != FALSE;
}

bool WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length, std::uint32_t flags,
                     WinHttpUrlComponents* components) {
  if (url == nullptr || flags != 0 || components == nullptr ||
      components->struct_size != sizeof(WinHttpUrlComponents)) {
    return false;
  }
  // Each part asked for is answered as a pointer into the address.
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = components->scheme_length;
  parts.dwHostNameLength = components->host_name_length;
  parts.dwUserNameLength = components->user_name_length;
  parts.dwPasswordLength = components->password_length;
  parts.dwUrlPathLength = components->url_path_length;
  parts.dwExtraInfoLength = components->extra_info_length;
  const std::u16string_view whole =
      url_length == 0 ? std::u16string_view(url) : std::u16string_view(url, url_length);
  if (!has_valid_authority(whole)) return false;
  if (!::WinHttpCrackUrl(wide(url), url_length, 0, &parts)) return false;
  const auto unit = [](const wchar_t* p) { return reinterpret_cast<const char16_t*>(p); };
  components->scheme = unit(parts.lpszScheme);
  components->scheme_length = parts.dwSchemeLength;
  components->scheme_number = static_cast<int>(parts.nScheme);
  components->host_name = unit(parts.lpszHostName);
  components->host_name_length = parts.dwHostNameLength;
  components->port = parts.nPort;
  components->user_name = unit(parts.lpszUserName);
  components->user_name_length = parts.dwUserNameLength;
  components->password = unit(parts.lpszPassword);
  components->password_length = parts.dwPasswordLength;
  components->url_path = unit(parts.lpszUrlPath);
  components->url_path_length = parts.dwUrlPathLength;
  components->extra_info = unit(parts.lpszExtraInfo);
  components->extra_info_length = parts.dwExtraInfoLength;
  return true;
}

WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                          const char16_t* proxy_list, const char16_t* proxy_bypass,
                          std::uint32_t flags) {
  if (proxy_bypass != nullptr || flags != 0) return nullptr;
  // Only a named proxy is ever used; no proxy is taken from the system's settings.
  if (access_type == kWinHttpAccessTypeNamedProxy) {
    if (!is_valid_proxy_list(view(proxy_list))) return nullptr;
    return wrap(::WinHttpOpen(wide(user_agent), WINHTTP_ACCESS_TYPE_NAMED_PROXY, wide(proxy_list),
                              WINHTTP_NO_PROXY_BYPASS, 0));
  }
  return wrap(::WinHttpOpen(wide(user_agent), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0));
}

WinHttpHandle WinHttpConnect(WinHttpHandle session, const char16_t* server_name,
                             std::uint16_t server_port, std::uint32_t reserved) {
  if (session == nullptr || reserved != 0 || !is_valid_host(view(server_name))) return nullptr;
  return wrap(::WinHttpConnect(native(session), wide(server_name), server_port, 0));
}

WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection, const char16_t* verb,
                                 const char16_t* object_name, const char16_t* version,
                                 const char16_t* referrer, const char16_t* const* accept_types,
                                 std::uint32_t flags) {
  if (connection == nullptr || version != nullptr || referrer != nullptr ||
      accept_types != nullptr || (flags != 0 && flags != kWinHttpFlagSecure)) {
    return nullptr;
  }
  if (verb != nullptr && !is_token(view(verb))) return nullptr;
  // The fragment belongs to the client alone and is never sent.
  std::u16string target(object_name == nullptr ? u"/" : object_name);
  target.resize(std::min(target.size(), target.find(u'#')));
  if (target.empty()) target = u"/";
  return wrap(::WinHttpOpenRequest(native(connection), wide(verb), wide(target.c_str()), nullptr,
                                   WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   flags == kWinHttpFlagSecure ? WINHTTP_FLAG_SECURE : 0));
}

bool WinHttpSetTimeouts(WinHttpHandle handle, int resolve_timeout, int connect_timeout,
                        int send_timeout, int receive_timeout) {
  if (handle == nullptr) return false;
  return ::WinHttpSetTimeouts(native(handle), resolve_timeout, connect_timeout, send_timeout,
                              receive_timeout) != FALSE;
}

bool WinHttpSetCredentials(WinHttpHandle request, std::uint32_t auth_targets,
                           std::uint32_t auth_scheme, const char16_t* user_name,
                           const char16_t* password, void* auth_params) {
  const std::u16string_view user = view(user_name);
  if (request == nullptr || auth_scheme != kWinHttpAuthSchemeBasic || auth_params != nullptr ||
      (auth_targets != kWinHttpAuthTargetServer && auth_targets != kWinHttpAuthTargetProxy) ||
      user.empty() || user.find(u':') != std::u16string_view::npos) {
    return false;
  }
  return ::WinHttpSetCredentials(native(request),
                                 auth_targets == kWinHttpAuthTargetProxy
                                     ? WINHTTP_AUTH_TARGET_PROXY
                                     : WINHTTP_AUTH_TARGET_SERVER,
                                 WINHTTP_AUTH_SCHEME_BASIC, wide(user_name),
                                 password == nullptr ? L"" : wide(password), nullptr) != FALSE;
}

bool WinHttpSetOption(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                      std::uint32_t buffer_length) {
  if (handle == nullptr || buffer == nullptr || buffer_length != sizeof(DWORD)) return false;
  DWORD value = *static_cast<const std::uint32_t*>(buffer);
  if (option == kWinHttpOptionDisableFeature) {
    if (value == 0 || (value & ~(kWinHttpDisableCookies | kWinHttpDisableRedirects)) != 0) {
      return false;
    }
    DWORD native_value = 0;
    if (value & kWinHttpDisableCookies) native_value |= WINHTTP_DISABLE_COOKIES;
    if (value & kWinHttpDisableRedirects) native_value |= WINHTTP_DISABLE_REDIRECTS;
    return ::WinHttpSetOption(native(handle), WINHTTP_OPTION_DISABLE_FEATURE, &native_value,
                              sizeof native_value) != FALSE;
  }
  if (option == kWinHttpOptionEnableFeature && value == kWinHttpEnableSslRevocation) {
    value = WINHTTP_ENABLE_SSL_REVOCATION;
    return ::WinHttpSetOption(native(handle), WINHTTP_OPTION_ENABLE_FEATURE, &value,
                              sizeof value) != FALSE;
  }
  return false;
}

bool WinHttpAddRequestHeaders(WinHttpHandle request, const char16_t* headers, std::uint32_t length,
                              std::uint32_t modifiers) {
  if (request == nullptr || headers == nullptr) return false;
  if (!are_valid_header_lines(header_block(headers, length))) return false;
  return ::WinHttpAddRequestHeaders(native(request), wide(headers), length, modifiers) != FALSE;
}

bool WinHttpSendRequest(WinHttpHandle request, const char16_t* headers,
                        std::uint32_t headers_length, const void* optional,
                        std::uint32_t optional_length, std::uint32_t total_length,
                        std::uintptr_t context) {
  if (request == nullptr || total_length != optional_length) return false;
  if (optional_length > 0 && optional == nullptr) return false;
  if (!are_valid_header_lines(header_block(headers, headers_length))) return false;
  const DWORD start = ::GetTickCount();
  const std::optional<DWORD> bound = request_bound(native(request));
  if (bound) {
    DWORD value = *bound;
    ::WinHttpSetOption(native(request), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &value,
                       sizeof value);
  }
  if (::WinHttpSendRequest(
          native(request), headers == nullptr ? WINHTTP_NO_ADDITIONAL_HEADERS : wide(headers),
          headers == nullptr ? 0 : headers_length,
          optional_length == 0 ? WINHTTP_NO_REQUEST_DATA : const_cast<void*>(optional),
          optional_length, total_length, context) == FALSE) {
    return false;
  }
  if (bound) set_deadline(native(request), start, *bound);
  return true;
}

bool WinHttpReceiveResponse(WinHttpHandle request, void* reserved) {
  if (request == nullptr || reserved != nullptr ||
      past_deadline(native(request), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT)) {
    return false;
  }
  return ::WinHttpReceiveResponse(native(request), nullptr) != FALSE;
}

bool WinHttpQueryDataAvailable(WinHttpHandle request, std::uint32_t* bytes_available) {
  if (request == nullptr || past_deadline(native(request), WINHTTP_OPTION_RECEIVE_TIMEOUT)) {
    return false;
  }
  DWORD available = 0;
  if (!::WinHttpQueryDataAvailable(native(request), &available)) return false;
  if (bytes_available != nullptr) *bytes_available = available;
  return true;
}

bool WinHttpReadData(WinHttpHandle request, void* buffer, std::uint32_t bytes_to_read,
                     std::uint32_t* bytes_read) {
  if (request == nullptr || (buffer == nullptr && bytes_to_read > 0) ||
      past_deadline(native(request), WINHTTP_OPTION_RECEIVE_TIMEOUT)) {
    return false;
  }
  DWORD read = 0;
  if (!::WinHttpReadData(native(request), buffer, bytes_to_read, &read)) return false;
  if (bytes_read != nullptr) *bytes_read = read;
  return true;
}

bool WinHttpQueryHeaders(WinHttpHandle request, std::uint32_t info_level, const char16_t* name,
                         void* buffer, std::uint32_t* buffer_length, std::uint32_t* index) {
  if (request == nullptr || buffer_length == nullptr || name != nullptr) return false;
  if (index != nullptr && *index != 0) return false;
  const bool raw = info_level == kWinHttpQueryRawHeadersCrlf;
  const bool length = info_level == (kWinHttpQueryContentLength | kWinHttpQueryFlagNumber);
  if (!raw && !length) return false;
  DWORD size = *buffer_length;
  const BOOL ok =
      ::WinHttpQueryHeaders(native(request),
                            raw ? WINHTTP_QUERY_RAW_HEADERS_CRLF
                                : WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size, WINHTTP_NO_HEADER_INDEX);
  *buffer_length = size;
  return ok != FALSE;
}

bool WinHttpCloseHandle(WinHttpHandle handle) {
  if (handle == nullptr) return false;
  return ::WinHttpCloseHandle(native(handle)) != FALSE;
}

}  // namespace quelvor::platform
