// visit_web_page: the system's one HTTP request routine. One call is one complete exchange on a
// connection of its own; nothing survives from one call to the next, so whatever a caller wants
// to carry on (cookies above all) goes in and out through the parameters.
#pragma once

#include <optional>

#include "core/byte_set.h"
#include "core/text.h"
#include "http/web_mediator.h"

namespace quelvor {

// Every parameter after `url`, in call order, with the value an omitted one has. A null
// out-parameter stands for a fresh variable that the caller never sees. Only `cookies` and
// `auto_merge_cookies` tell an omitted argument from a supplied one: a non-null `cookies`
// (even an empty one) is supplied; an `auto_merge_cookies` without value is omitted and merges.
struct VisitArguments {
  int method = 0;                    // index into the method table; out of range: GET
  TextView post_data = {};           // sent as the request body, its bytes without terminator
  Text* cookies = nullptr;           // sent in a Cookie line; receives the merged cookies
  Text* new_cookies = nullptr;       // receives the cookies the response sets
  TextView request_headers = {};     // extra header lines, CR LF between them, no final line end
  Text* response_headers = nullptr;  // receives the response header block
  bool no_redirect = false;          // true: redirects are not followed
  TextView user_name = {};           // Basic credentials for the server (both non-empty)
  TextView password = {};
  TextView proxy = {};            // "host:port", empty: direct
  TextView proxy_user_name = {};  // Basic credentials for the proxy (both non-empty)
  TextView proxy_password = {};
  int timeout_seconds = 0;   // above 0: every time-out; otherwise 30 seconds
  Text* location = nullptr;  // receives the Location line's value, when there is one
  Text* status = nullptr;    // receives the status text or a numbered failure text
  ByteSet* body = nullptr;   // receives the raw response body
  std::optional<bool> auto_merge_cookies = std::nullopt;  // omitted: true
};

// Performs the exchange and returns the response body as text: its bytes up to the first zero
// byte, or, when a meta tag in its first 1024 bytes declares a character set other than "gbk" or
// "gb2312", the whole body decoded from that set into code page 936 (empty when that fails). The
// cookies the response sets go to `new_cookies`, appended to what it held, "; " between them;
// with `cookies` supplied and the merge on, both receive the merged cookies. Failures 700 to 712
// assign their text to `status`, leave every other out-parameter as the caller had it and return
// the empty text. When the body breaks off (713) the response is processed with the bytes received
// and `status` keeps the 713 text. The out-parameters other than `status` are assigned once the
// response header block has been read; when it cannot be read, nothing is assigned and the result
// is empty. The operations, the components and the event points are `web`'s.
Text visit_web_page(WebMediator& web, TextView url, const VisitArguments& args);

// The same over the platform's operations and components, without event points.
Text visit_web_page(TextView url, const VisitArguments& args);

// The same routine with its eighteen parameters in call order.
Text visit_web_page(TextView url, int method = 0, TextView post_data = {}, Text* cookies = nullptr,
                    Text* new_cookies = nullptr, TextView request_headers = {},
                    Text* response_headers = nullptr, bool no_redirect = false,
                    TextView user_name = {}, TextView password = {}, TextView proxy = {},
                    TextView proxy_user_name = {}, TextView proxy_password = {},
                    int timeout_seconds = 0, Text* location = nullptr, Text* status = nullptr,
                    ByteSet* body = nullptr, std::optional<bool> auto_merge_cookies = std::nullopt);

// The request method of a method index: GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE, CONNECT
// for 0 to 7, GET for anything else.
const char* request_method(int method) noexcept;

// The request header text: `request_headers` (with CR LF after it unless empty), then each default
// line whose probe it lacks, in the fixed order; the form content type only for method 1; the
// Cookie line only for a non-empty `cookies`. Never empty.
Text compose_request_headers(TextView request_headers, int method, TextView cookies);

// The failure text of number 700 to 713 (706 is not used); empty for any other number.
Text failure_text(int number);

// The time-out in milliseconds for every phase: `timeout_seconds` times 1000 when above 0 (at most
// the largest int), else 30000.
int timeout_milliseconds(int timeout_seconds) noexcept;

}  // namespace quelvor
