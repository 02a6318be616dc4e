// The system HTTP library's synchronous request operations, shaped and named like the platform's
// own: a session, a connection to one host and port, and one request on it, each an opaque handle
// that WinHttpCloseHandle releases. Texts are UTF-16 (NUL-terminated unless a length is given).
// Every operation answers false, or a null handle, on failure; the reasons are not reported.
#pragma once

#include <cstdint>

namespace quelvor::platform {

struct WinHttpObject;
using WinHttpHandle = WinHttpObject*;

// Session access types.
inline constexpr std::uint32_t kWinHttpAccessTypeNoProxy = 1;
inline constexpr std::uint32_t kWinHttpAccessTypeNamedProxy = 3;

// Scheme numbers and default ports of a split address.
inline constexpr int kInternetSchemeHttp = 1;
inline constexpr int kInternetSchemeHttps = 2;
inline constexpr std::uint16_t kInternetDefaultHttpPort = 80;
inline constexpr std::uint16_t kInternetDefaultHttpsPort = 443;

// Request flag: the request is made over TLS.
inline constexpr std::uint32_t kWinHttpFlagSecure = 0x00800000;

// Credential targets and schemes.
inline constexpr std::uint32_t kWinHttpAuthTargetServer = 0;
inline constexpr std::uint32_t kWinHttpAuthTargetProxy = 1;
inline constexpr std::uint32_t kWinHttpAuthSchemeBasic = 1;

// Options, each set with a 32-bit value of size 4.
inline constexpr std::uint32_t kWinHttpOptionDisableFeature = 63;
inline constexpr std::uint32_t kWinHttpOptionEnableFeature = 79;
// Values for kWinHttpOptionDisableFeature (may be combined).
inline constexpr std::uint32_t kWinHttpDisableCookies = 1;
inline constexpr std::uint32_t kWinHttpDisableRedirects = 2;
// Value for kWinHttpOptionEnableFeature: certificate revocation checking.
inline constexpr std::uint32_t kWinHttpEnableSslRevocation = 1;

// Modifiers of WinHttpAddRequestHeaders.
inline constexpr std::uint32_t kWinHttpAddReqFlagAdd = 0x20000000;
inline constexpr std::uint32_t kWinHttpAddReqFlagReplace = 0x80000000;

// Header query level: the whole response header block, each line ended by CR LF, then an empty
// line.
inline constexpr std::uint32_t kWinHttpQueryRawHeadersCrlf = 22;
// Header query level: the Content-Length value; with kWinHttpQueryFlagNumber it is answered as a
// 32-bit number.
inline constexpr std::uint32_t kWinHttpQueryContentLength = 5;
inline constexpr std::uint32_t kWinHttpQueryFlagNumber = 0x20000000;

// A length of this value means "up to the terminating NUL unit".
inline constexpr std::uint32_t kWinHttpLengthToNul = 0xFFFFFFFF;

// The parts of an address. On input a non-zero length asks for that part; on success each part
// asked for points into the address given to WinHttpCrackUrl, with its length in units (0 and a
// pointer to where it would be when the address has no such part). The port is always filled:
// the one named, or 80 or 443 by scheme. The extra information is the query and fragment, from
// the first "?" or "#" after the host on.
struct WinHttpUrlComponents {
  std::uint32_t struct_size = sizeof(WinHttpUrlComponents);
  const char16_t* scheme = nullptr;
  std::uint32_t scheme_length = 0;
  int scheme_number = 0;
  const char16_t* host_name = nullptr;
  std::uint32_t host_name_length = 0;
  std::uint16_t port = 0;
  const char16_t* user_name = nullptr;
  std::uint32_t user_name_length = 0;
  const char16_t* password = nullptr;
  std::uint32_t password_length = 0;
  const char16_t* url_path = nullptr;
  std::uint32_t url_path_length = 0;
  const char16_t* extra_info = nullptr;
  std::uint32_t extra_info_length = 0;
};

// Whether this system can make HTTP requests at all.
bool WinHttpCheckPlatform();

// Splits an absolute http or https address (`url_length` units, or up to its NUL with 0) into its
// parts; `flags` must be 0. Fails for another scheme, a missing "//" or host, or a port that is
// not a number from 1 to 65535.
bool WinHttpCrackUrl(const char16_t* url, std::uint32_t url_length, std::uint32_t flags,
                     WinHttpUrlComponents* components);

// Opens a session. With kWinHttpAccessTypeNamedProxy, `proxy_list` names the proxies: entries
// "[scheme=]host[:port]" separated by ";" or blanks; an entry with a scheme serves requests of
// that scheme only (http or https), one without serves both; port 80 when none is named. Any
// other access type connects directly; no proxy is ever taken from the environment. Fails for a
// list that cannot be read. `user_agent` is sent only when the request has no User-Agent line;
// `proxy_bypass` must be null and `flags` 0 (synchronous use only).
WinHttpHandle WinHttpOpen(const char16_t* user_agent, std::uint32_t access_type,
                          const char16_t* proxy_list, const char16_t* proxy_bypass,
                          std::uint32_t flags);

// A connection to a host (a name of letters, digits, "-", "." and "_", or an address in square
// brackets) and port (0: the scheme's default). Fails for any other host text.
WinHttpHandle WinHttpConnect(WinHttpHandle session, const char16_t* server_name,
                             std::uint16_t server_port, std::uint32_t reserved);

// A request with method `verb` (null: GET) for `object_name` (path and query; null: "/"),
// always HTTP/1.1. Characters of the object name that cannot stand in a request line (controls,
// blanks, characters beyond ASCII) are sent as %XX escapes of their UTF-8 bytes; a fragment
// ("#" and what follows) is not sent. `version`, `referrer` and `accept_types` must be null;
// `flags` is 0 or kWinHttpFlagSecure (TLS with certificate and host name verification). Fails
// for a method that is not a token.
WinHttpHandle WinHttpOpenRequest(WinHttpHandle connection, const char16_t* verb,
                                 const char16_t* object_name, const char16_t* version,
                                 const char16_t* referrer, const char16_t* const* accept_types,
                                 std::uint32_t flags);

// Time-outs in milliseconds (0 or -1: none; below -1 fails) for a session or a request; each
// applies to one phase on its own: resolving the host name; connecting; sending (the TLS
// handshake included), as long as no byte can be sent; receiving, as long as no byte arrives. A
// request takes its session's values when it is opened. Defaults: none, 60000, 30000, 30000.
// Besides, one request as a whole, from WinHttpSendRequest through the end of its body and its
// redirects included, is bounded by three times the largest of the four (90 s when all are 30 s;
// no bound when all four are none): so a peer that trickles a byte now and then holds it no
// longer than that, while a slow but steady page well inside it is read to its end. Once the
// bound has passed, the phase under way fails as if its own time-out had expired:
// WinHttpSendRequest while connecting or sending, WinHttpReceiveResponse while waiting for the
// response, WinHttpQueryDataAvailable or WinHttpReadData when they would wait for body bytes.
bool WinHttpSetTimeouts(WinHttpHandle handle, int resolve_timeout, int connect_timeout,
                        int send_timeout, int receive_timeout);

// Basic credentials for the server or the proxy, sent with the request itself. Fails for another
// scheme, an empty user name or a user name with a colon, which Basic cannot carry. The server's
// credentials go only to the host and port of the request, never to a host a redirect leads to.
bool WinHttpSetCredentials(WinHttpHandle request, std::uint32_t auth_targets,
                           std::uint32_t auth_scheme, const char16_t* user_name,
                           const char16_t* password, void* auth_params);

// kWinHttpOptionDisableFeature with cookies and/or redirects, or kWinHttpOptionEnableFeature with
// revocation checking, on a request; `buffer` points to the 32-bit value, `buffer_length` is 4.
// Automatic redirects are on until switched off. This library keeps no cookie store, so it never
// sends cookies of its own whether or not they are switched off, and revocation checking has no
// effect beyond the verification every TLS request gets.
bool WinHttpSetOption(WinHttpHandle handle, std::uint32_t option, const void* buffer,
                      std::uint32_t buffer_length);

// Adds header lines "Name: value" separated by CR LF (`length` units, or kWinHttpLengthToNul).
// Each line is taken on its own: with kWinHttpAddReqFlagReplace it replaces, in its place, a
// line of the same name (letter case ignored) that is there already, or removes it when its
// value is empty; with kWinHttpAddReqFlagAdd it is appended when there is none. Fails, adding
// nothing, for a line without a name and colon, a name that is not a token, or a line holding a
// bare CR or LF.
// The request goes out with "Connection: Keep-Alive" first (a caller's Connection line replaces
// it), then the lines in order as "Name: value", then User-Agent (the session's, if any),
// Authorization (server credentials), Proxy-Authorization (proxy credentials, for http through a
// proxy), Content-Length and Host. Each of these is left out when a caller's line of its name is
// there, except Content-Length: that one is always this library's own, for the bytes actually
// sent, and a caller's Content-Length and Transfer-Encoding lines are left out instead. After a
// redirect to another host or port, the caller's Host, Authorization, Proxy-Authorization and
// Cookie lines are left out as well.
bool WinHttpAddRequestHeaders(WinHttpHandle request, const char16_t* headers, std::uint32_t length,
                              std::uint32_t modifiers);

// Resolves, connects (through the proxy when one serves the scheme), makes the TLS handshake and
// sends the request line, the header lines and the `optional_length` bytes of `optional`.
// `total_length` must equal `optional_length`. `headers` adds lines as WinHttpAddRequestHeaders
// would with both modifiers. Succeeds once every byte has been handed to the connection.
// `context` is not kept: the request's bound (see WinHttpSetTimeouts) may take its place.
bool WinHttpSendRequest(WinHttpHandle request, const char16_t* headers,
                        std::uint32_t headers_length, const void* optional,
                        std::uint32_t optional_length, std::uint32_t total_length,
                        std::uintptr_t context);

// Waits for the response's status line and header lines. Interim (1xx) responses are skipped.
// Only an HTTP/1.x response can be read: the status line must be "HTTP/1.", a digit, blanks and a
// three-digit code, then blanks and a reason or nothing. A line that begins with a blank
// continues the line before it (with one blank in place of the fold), except directly after the
// status line, where it makes the response unreadable; a NUL or bare CR within a line is taken
// as a blank.
// Unless switched off, redirects (301, 302, 303, 307, 308 with a Location) are followed, at most
// 10 in a row, to http and https addresses only and never from https to http; a redirect that
// is not followed is the response. 303, and 301 and 302 after a POST, continue with GET and no
// body. Fails when no valid response arrives in time, when the connection closes first, after
// too many redirects, or when the end of the body cannot be known: no Transfer-Encoding, and
// Content-Length values (in several lines, or as a list) that differ or are not a number.
// Transfer-Encoding overrides Content-Length; a last coding other than chunked, and no length at
// all, mean the body runs to the close of the connection.
bool WinHttpReceiveResponse(WinHttpHandle request, void* reserved);

// How many body bytes can be read now, waiting for more when none are held; 0 at the end of the
// body. Fails when the body breaks off: the connection closes before its announced end, its
// chunked framing is broken, or no byte arrives within the receive time-out or the request's
// bound. A close after the last chunk and before the end of its trailer ends the body. The body is
// passed on as received: no content coding is undone.
bool WinHttpQueryDataAvailable(WinHttpHandle request, std::uint32_t* bytes_available);

// Reads up to `bytes_to_read` body bytes; `*bytes_read` 0 at the end. Fails as
// WinHttpQueryDataAvailable does.
bool WinHttpReadData(WinHttpHandle request, void* buffer, std::uint32_t bytes_to_read,
                     std::uint32_t* bytes_read);

// With kWinHttpQueryRawHeadersCrlf, a null `name` and an index of 0 (or a null index): copies the
// final response's header block as WinHttpReceiveResponse read it (its status line beginning
// with the version, one blank and the code; folded lines joined; no NUL or bare CR), its bytes
// read in code page 936, as UTF-16 with a NUL unit, and sets `*buffer_length` to its size in
// bytes without the NUL unit. When `buffer` is null or `*buffer_length` too small it fails and
// sets `*buffer_length` to the size needed, NUL included.
// With kWinHttpQueryContentLength | kWinHttpQueryFlagNumber: the final response's Content-Length
// as a 32-bit number (`*buffer_length` 4); fails when there is none or it does not fit.
bool WinHttpQueryHeaders(WinHttpHandle request, std::uint32_t info_level, const char16_t* name,
                         void* buffer, std::uint32_t* buffer_length, std::uint32_t* index);

// Releases a handle; a null or unknown handle is ignored and answers false. A connection or
// session may be closed before the requests opened on it.
bool WinHttpCloseHandle(WinHttpHandle handle);

}  // namespace quelvor::platform
