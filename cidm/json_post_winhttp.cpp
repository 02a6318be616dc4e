/*
 * Carries out the five-argument post_json with WinHTTP. The UTF-8 address is widened and split
 * into host, port and path. The request goes through a session opened without a proxy, a
 * connection and a POST request, whose Handles close in reverse order. The whole exchange is held
 * to one Deadline, the shorter of the total time-out and what the caller's deadline leaves, and
 * before each blocking step limit_next_step gives WinHTTP only the time still left. The answer is
 * read in pieces of at most 8192 bytes until none is available, and it fails once it would pass
 * the size bound.
 */
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <string>

#include "json_post.h"

namespace quelvor::cidm {
namespace {

struct HandleCloser {
  void operator()(HINTERNET handle) const noexcept { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The first call measures the UTF-16 units needed and the second fills them. An empty result,
// whether from empty, oversized or unconvertible text, makes post_json report the address as not
// http or https.
std::wstring wide(const std::string& utf8) {
  if (utf8.empty() || utf8.size() > INT_MAX) return {};
  const int size = static_cast<int>(utf8.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (units <= 0) return {};
  std::wstring text(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), units);
  return text;
}

// The failure of the last WinHTTP call, as its number; the system's texts for these numbers
// live in winhttp.dll and are not worth loading for a one-line message.
std::string failure(const char* step) {
  const DWORD code = GetLastError();
  if (code == ERROR_WINHTTP_TIMEOUT) return std::string(step) + ": timed out";
  if (code == ERROR_WINHTTP_CANNOT_CONNECT) return std::string(step) + ": cannot connect";
  return std::string(step) + " failed (" + std::to_string(code) + ")";
}

// Clamps to 1..INT_MAX: a deadline just reached gives 1 ms, and a very large wait still fits the
// int WinHTTP takes.
int milliseconds(std::chrono::milliseconds wanted) {
  // Zero would mean "no time-out" to WinHTTP.
  return static_cast<int>(std::clamp<long long>(wanted.count(), 1, INT_MAX));
}

// WinHTTP's time-outs hold for each step; the whole exchange is held to one deadline by giving
// every blocking call only the time still left.
bool limit_next_step(HINTERNET request, const Deadline& whole) {
  const std::chrono::milliseconds left = whole.left();
  // False when nothing is left, so the caller reports a time-out without starting the step.
  if (left.count() == 0) return false;
  const DWORD step = static_cast<DWORD>(milliseconds(left));
  // The three options bound sending, reading data and waiting for the answer's head; with 250 ms
  // left, each is set to 250.
  WinHttpSetOption(request, WINHTTP_OPTION_SEND_TIMEOUT, const_cast<DWORD*>(&step), sizeof step);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, const_cast<DWORD*>(&step), sizeof step);
  WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, const_cast<DWORD*>(&step),
                   sizeof step);
  return true;
}

}  // namespace

PostAnswer post_json(const std::string& url, const std::string& body, Timeouts timeouts,
                     const Deadline& deadline, std::size_t max_answer_bytes) {
  PostAnswer answer;
  const std::chrono::milliseconds left = deadline.left();
  if (left.count() == 0) {
    answer.failure = "out of time";
    return answer;
  }
  // WinHttpSendRequest takes the body's length as a DWORD.
  if (body.size() > MAXDWORD) {
    answer.failure = "request too large";
    return answer;
  }

  std::wstring address = wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl point into address instead of copying, so host and path
  // must be built while address lives.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (address.empty() ||
      !WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &parts) ||
      (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
    answer.failure = "not an http or https address";
    return answer;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  const Handle session(WinHttpOpen(L"quelvor-cidm", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    answer.failure = failure("WinHttpOpen");
    return answer;
  }
  // The whole exchange ends by the total time-out or the hand-off's deadline, whichever is first.
  const Deadline whole(std::min(timeouts.total, left));
  // Resolving and connecting get the connect time-out, while sending and receiving get the whole
  // time. For example, connect 1000 ms, total 3000 ms and 2000 ms left give whole 2000, connect
  // 1000 and total 2000.
  const int connect = milliseconds(std::min(timeouts.connect, whole.left()));
  const int total = milliseconds(whole.left());
  WinHttpSetTimeouts(session.get(), connect, connect, total, total);
  // No connection is made yet; WinHttpSendRequest connects, under the connect time-out set above.
  const Handle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) {
    answer.failure = failure("WinHttpConnect");
    return answer;
  }
  const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
  const Handle request(WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr,
                                          WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!request) {
    answer.failure = failure("WinHttpOpenRequest");
    return answer;
  }
  // The RPC answer is read as it comes, never through a redirect to another place.
  DWORD no_redirect = WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirect, sizeof no_redirect);
  const DWORD length = static_cast<DWORD>(body.size());
  if (!limit_next_step(request.get(), whole)) {
    answer.failure = "timed out";
    return answer;
  }
  // A header length of -1 means the header text ends at its null. The whole body is given as both
  // the optional data and the total length, so no separate write is needed.
  if (!WinHttpSendRequest(request.get(), L"Content-Type: application/json\r\n",
                          static_cast<DWORD>(-1L), const_cast<char*>(body.data()), length, length,
                          0)) {
    answer.failure = failure("sending the request");
    return answer;
  }
  if (!limit_next_step(request.get(), whole)) {
    answer.failure = "timed out";
    return answer;
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    answer.failure = failure("receiving the answer");
    return answer;
  }
  // Only what has arrived is read, so that every wait comes back to the deadline check.
  char buffer[8192];
  while (true) {
    DWORD available = 0;
    if (!limit_next_step(request.get(), whole)) {
      answer.failure = "timed out";
      return answer;
    }
    if (!WinHttpQueryDataAvailable(request.get(), &available)) {
      answer.failure = failure("reading the answer");
      return answer;
    }
    if (available == 0) break;
    // Checks the piece about to be read: with a bound of 1048576, 1045000 bytes held and 8192
    // available, 1053192 passes the bound, so the request fails before reading.
    if (answer.body.size() + std::min<std::size_t>(available, sizeof buffer) > max_answer_bytes) {
      answer.failure = "the answer is too large";
      return answer;
    }
    DWORD got = 0;
    const DWORD wanted = std::min<DWORD>(available, sizeof buffer);
    if (!WinHttpReadData(request.get(), buffer, wanted, &got)) {
      answer.failure = failure("reading the answer");
      return answer;
    }
    // A read of zero bytes also ends the answer.
    if (got == 0) break;
    answer.body.append(buffer, got);
  }
  // The HTTP status is not looked at here; any whole answer counts as transferred.
  answer.transferred = true;
  return answer;
}

}  // namespace quelvor::cidm
