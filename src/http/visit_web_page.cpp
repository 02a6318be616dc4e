#include "http/visit_web_page.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/text_array.h"
#include "http/body_buffer.h"
#include "http/cookies.h"
#include "http/web_mediator.h"
#include "platform/automation.h"
#include "platform/large_buffer.h"
#include "regex/regex_object.h"
#include "regex/variant_text.h"
#include "text/codepage.h"
#include "text/markers.h"

namespace quelvor {

namespace {

namespace pf = platform;

// UTF-16 travels between the code page layer and the platform as little-endian bytes.
static_assert(std::endian::native == std::endian::little);

constexpr const char* kMethods[] = {"GET",     "POST",   "HEAD",  "PUT",
                                    "OPTIONS", "DELETE", "TRACE", "CONNECT"};

constexpr const char* kCrLf = "\r\n";

struct DefaultLine {
  const char* probe;
  const char* line;
};

// The default lines that any request carries unless its header text already names them; the probe
// is a plain substring search, letter case ignored.
constexpr DefaultLine kLeadingDefaults[] = {
    {"User-Agent: ",
     "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n"},
    {"Accept: ", "Accept: text/html, application/xhtml+xml, */*\r\n"},
    {"Accept-Encoding: ", "Accept-Encoding: gbk, GB2312\r\n"},
    {"Accept-Language: ", "Accept-Language: zh-cn\r\n"},
};
constexpr const char* kFormContentType = "Content-Type: application/x-www-form-urlencoded\r\n";
constexpr DefaultLine kCacheControl = {"Cache-Control: ", "Cache-Control: no-cache\r\n"};
constexpr const char* kCookieProbe = "Cookie: ";
constexpr const char* kSetCookie = "Set-Cookie";
constexpr const char* kSetCookieColon = "Set-Cookie:";

// The character set a page declares, looked for in its first bytes only.
constexpr const char* kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";
constexpr std::size_t kCharsetScanLimit = 1024;

constexpr int kDefaultTimeoutMs = 30000;
constexpr int kMethodPost = 1;
constexpr std::size_t kLargeBuffer = 4u << 20;

// A non-zero length asks the address splitter for that part.
constexpr std::uint32_t kAskForPart = pf::kWinHttpLengthToNul;

// The UTF-16 form of a text; c_str() gives it with its terminating NUL unit.
std::u16string to_wide(TextView text) {
  return utf16_units_of(text);
}

Text from_wide(const char16_t* units, std::size_t count) {
  if (units == nullptr) return {};
  return text_of_utf16_units(std::u16string_view(units, count));
}

// The header text of almost every call, one without header lines or cookies of its caller's
// that is no form post: the default lines alone, composed once.
const std::u16string& default_header_text() {
  static const std::u16string text = to_wide(compose_request_headers({}, 0, {}));
  return text;
}

// Closes what the call opened, request first, on every path out of the call.
class OpenHandles {
 public:
  explicit OpenHandles(WebMediator& web) : web_(web) {}
  OpenHandles(const OpenHandles&) = delete;
  OpenHandles& operator=(const OpenHandles&) = delete;
  ~OpenHandles() {
    for (pf::WinHttpHandle h : {request, connection, session}) {
      if (h != nullptr) web_.WinHttpCloseHandle(h);
    }
  }

  pf::WinHttpHandle session = nullptr;
  pf::WinHttpHandle connection = nullptr;
  pf::WinHttpHandle request = nullptr;

 private:
  WebMediator& web_;
};

// The length the response announces, 0 when it announces none or the query fails.
std::uint32_t announced_length(WebMediator& web, pf::WinHttpHandle request) {
  std::uint32_t length = 0;
  std::uint32_t size = sizeof length;
  std::uint32_t index = 0;
  if (!web.WinHttpQueryHeaders(request,
                               pf::kWinHttpQueryContentLength | pf::kWinHttpQueryFlagNumber,
                               nullptr, &length, &size, &index)) {
    return 0;
  }
  return length;
}

// A copy of `bytes`; a large one is asked to live in large pages, as the buffer it is copied from.
std::string large_copy(const std::string& bytes) {
  std::string copy;
  copy.reserve(bytes.size());
  if (copy.capacity() >= kLargeBuffer) pf::advise_large_buffer(copy.data(), copy.capacity());
  copy.assign(bytes);
  return copy;
}

// Reads the whole body into one growing buffer. A block that cannot be had (the body broke off,
// whichever of the two calls reports it) ends the loop with `failed` set, and so does a body that
// goes on past the buffer's limit: what arrived up to the limit is kept.
std::string read_body(WebMediator& web, pf::WinHttpHandle request, bool& failed) {
  BodyBuffer body(announced_length(web, request));
  failed = false;
  for (;;) {
    std::uint32_t available = 0;
    if (!web.WinHttpQueryDataAvailable(request, &available)) {
      failed = true;
      break;
    }
    if (available < 1) break;
    const std::span<char> room = body.room(available);
    if (room.empty()) {
      failed = true;
      break;
    }
    std::uint32_t read = 0;
    const auto asked = static_cast<std::uint32_t>(room.size());
    if (!web.WinHttpReadData(request, room.data(), asked, &read)) {
      failed = true;
      break;
    }
    body.commit(read < asked ? read : asked);
    if (read == 0) break;  // the end, whatever the count announced
  }
  return body.take();
}

// The text of UTF-16 units held as bytes, up to the first NUL unit.
Text text_of_units(const ByteSet& raw) {
  return utf16_to_ansi(raw);
}

// The raw response header block as UTF-16 bytes; nullopt when it cannot be read.
std::optional<ByteSet> read_raw_headers(WebMediator& web, pf::WinHttpHandle request) {
  std::uint32_t size = 0;
  std::uint32_t index = 0;
  // Asks for the size only; this call fails by design.
  web.WinHttpQueryHeaders(request, pf::kWinHttpQueryRawHeadersCrlf, nullptr, nullptr, &size,
                          &index);
  if (size > INT_MAX) return std::nullopt;
  ByteSet raw = blank_bytes(static_cast<int>(size));
  index = 0;
  if (!web.WinHttpQueryHeaders(request, pf::kWinHttpQueryRawHeadersCrlf, nullptr, raw.data(), &size,
                               &index)) {
    return std::nullopt;
  }
  if (size < raw.size()) raw = bytes_left(raw, static_cast<int>(size));
  return raw;
}

// The status line after the nine bytes of the protocol version and its blank, up to the line end;
// empty when the block has no line end there.
Text status_text(TextView response_headers) {
  const int end = find_text(response_headers, kCrLf, 10, false);
  if (end < 0) return {};
  return text_mid(response_headers, 10, end - 10);
}

// The cookie item of a "Set-Cookie" line: up to the first ";" when there is one, else the whole
// value, blanks around it trimmed.
Text cookie_item(TextView line) {
  if (find_text(line, ";", 1, false) >= 0)
    return trim_spaces(text_between(line, kSetCookieColon, ";"));
  return trim_spaces(replace_subtext(line, kSetCookieColon, "", 1, kAllOccurrences, false));
}

// The character set a page declares in a meta tag within its first bytes; empty when it declares
// none or the expression cannot run.
Text declared_charset(RegexObject& regex, std::string_view body_bytes, bool& matched) {
  const TextView head = TextView::up_to_zero(body_bytes.substr(0, kCharsetScanLimit));
  matched = regex.create(kCharsetPattern, head);
  return matched ? regex.submatch_text(1, 1) : Text();
}

// `body_bytes` decoded from `charset` through a byte stream component, converted to code page
// 936; nullopt when there is no such component. A decoding that fails gives the empty text.
std::optional<Text> decoded_page(pf::ObjectFactory& objects, const std::string& body_bytes,
                                 TextView charset) {
  const pf::Dispatch stream = objects.create_object("Adodb.Stream");
  if (!stream) return std::nullopt;
  const pf::Variant bytes{ByteSet(std::string_view(body_bytes))};
  pf::put_property(stream, "Type", pf::Variant(std::int32_t{1}));
  pf::put_property(stream, "Mode", pf::Variant(std::int32_t{3}));
  pf::invoke_method(stream, "Open");
  pf::invoke_method(stream, "Write", {bytes});
  pf::put_property(stream, "Position", pf::Variant(std::int32_t{0}));
  pf::put_property(stream, "Type", pf::Variant(std::int32_t{2}));
  pf::put_property(stream, "Charset", text_variant(charset));
  Text page = variant_text(pf::invoke_method(stream, "ReadText"));
  pf::invoke_method(stream, "Close");
  return page;
}

// Turns what was received into what the caller gets.
Text process_response(const ByteSet& raw_headers, std::string&& body_bytes, bool body_failed,
                      const VisitArguments& a, Text& status, RegexObject& regex, WebMediator& web) {
  const Text response_headers = text_of_units(raw_headers);
  if (a.response_headers != nullptr) *a.response_headers = response_headers;
  // A body that broke off keeps the 713 text, so that a cut page is never reported as complete;
  // the status line is still there in the response headers.
  if (!body_failed) status = status_text(response_headers);

  Text scratch_new_cookies;
  Text& new_cookies = a.new_cookies != nullptr ? *a.new_cookies : scratch_new_cookies;
  // Items are appended to what the caller passed in, each followed by "; ".
  std::string collected(new_cookies.bytes());
  for (const Text& line : split_text(response_headers, kCrLf)) {
    if (text_equal(text_before(line, ": "), kSetCookie)) {
      collected += cookie_item(line).bytes();
      collected += "; ";
    }
    if (a.location != nullptr && compare_text(text_left(line, 10), "Location: ", false) == 0) {
      *a.location = text_mid(line, 11, text_length(line));
    }
    web.process_pending_events();
  }
  // The final "; " goes; two bytes or fewer leave nothing.
  collected.resize(collected.size() > 2 ? collected.size() - 2 : 0);
  new_cookies = Text::up_to_zero(std::move(collected));
  if (a.cookies != nullptr && a.auto_merge_cookies.value_or(true)) {
    new_cookies = merge_cookies(*a.cookies, new_cookies);
  }

  platform::CoInitialize();
  bool matched = false;
  const Text charset = declared_charset(regex, body_bytes, matched);
  std::optional<Text> page;
  if (!charset.empty() && !text_equal(charset, "gbk") && !text_equal(charset, "gb2312")) {
    page = decoded_page(web.objects(), body_bytes, charset);
  }
  // Otherwise the page is the body up to its first zero byte, taking the bytes over; a caller
  // who wants the body as well gets a copy.
  if (!page) {
    if (a.body != nullptr) *a.body = ByteSet(large_copy(body_bytes));
    page = Text::up_to_zero(std::move(body_bytes));
  } else if (a.body != nullptr) {
    *a.body = ByteSet(std::move(body_bytes));
  }
  if (matched) web.process_pending_events();
  platform::CoUninitialize();

  web.process_pending_events();
  return std::move(*page);
}

}  // namespace

const char* request_method(int method) noexcept {
  if (method < 0 || method > 7) return kMethods[0];
  return kMethods[method];
}

Text compose_request_headers(TextView request_headers, int method, TextView cookies) {
  Text h = request_headers;
  if (!h.empty()) h = concat_texts(h, kCrLf);
  for (const DefaultLine& d : kLeadingDefaults) {
    if (find_text(h, d.probe, 1, true) < 0) h = concat_texts(h, d.line);
  }
  if (method == kMethodPost) {
    if (find_text(h, "content-type:", 1, false) >= 0) {
      h = replace_subtext(h, "content-type", "Content-Type", 1, kAllOccurrences, true);
    }
    if (find_text(h, "Content-Type:", 1, false) < 0) h = concat_texts(h, kFormContentType);
  }
  if (find_text(h, kCacheControl.probe, 1, true) < 0) h = concat_texts(h, kCacheControl.line);
  if (find_text(h, kCookieProbe, 1, true) < 0 && !cookies.empty()) {
    h = concat_texts(h, kCookieProbe, cookies, kCrLf);
  }
  return h;
}

Text failure_text(int number) {
  switch (number) {
    case 700:  // 700 当前系统不支持WinHttp服务!
      return "700 \xB5\xB1\xC7\xB0\xCF\xB5\xCD\xB3\xB2\xBB\xD6\xA7\xB3\xD6WinHttp\xB7\xFE\xCE\xF1!";
    case 701:  // 701 解析URL地址失败!
      return "701 \xBD\xE2\xCE\xF6URL\xB5\xD8\xD6\xB7\xCA\xA7\xB0\xDC!";
    case 702:  // 702 创建WinHttp会话失败!
      return "702 \xB4\xB4\xBD\xA8WinHttp\xBB\xE1\xBB\xB0\xCA\xA7\xB0\xDC!";
    case 703:  // 703 创建WinHttp连接失败!
      return "703 \xB4\xB4\xBD\xA8WinHttp\xC1\xAC\xBD\xD3\xCA\xA7\xB0\xDC!";
    case 704:  // 704 创建WinHttp请求失败!
      return "704 \xB4\xB4\xBD\xA8WinHttp\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";
    case 705:  // 705 设置超时时间失败!
      return "705 \xC9\xE8\xD6\xC3\xB3\xAC\xCA\xB1\xCA\xB1\xBC\xE4\xCA\xA7\xB0\xDC!";
    case 707:  // 707 设置代理凭证失败!
      return "707 \xC9\xE8\xD6\xC3\xB4\xFA\xC0\xED\xC6\xBE\xD6\xA4\xCA\xA7\xB0\xDC!";
    case 708:  // 708 禁止自动设置Cookies失败!
      return "708 \xBD\xFB\xD6\xB9\xD7\xD4\xB6\xAF\xC9\xE8\xD6\xC3"
             "Cookies\xCA\xA7\xB0\xDC!";
    case 709:  // 709 重定向设置失败!
      return "709 \xD6\xD8\xB6\xA8\xCF\xF2\xC9\xE8\xD6\xC3\xCA\xA7\xB0\xDC!";
    case 710:  // 710 设置协议头失败!
      return "710 \xC9\xE8\xD6\xC3\xD0\xAD\xD2\xE9\xCD\xB7\xCA\xA7\xB0\xDC!";
    case 711:  // 711 发送请求失败!
      return "711 \xB7\xA2\xCB\xCD\xC7\xEB\xC7\xF3\xCA\xA7\xB0\xDC!";
    case 712:  // 712 服务器未响应!
      return "712 \xB7\xFE\xCE\xF1\xC6\xF7\xCE\xB4\xCF\xEC\xD3\xA6!";
    case 713:  // 713 读取数据失败!
      return "713 \xB6\xC1\xC8\xA1\xCA\xFD\xBE\xDD\xCA\xA7\xB0\xDC!";
    default:
      return {};
  }
}

int timeout_milliseconds(int timeout_seconds) noexcept {
  if (timeout_seconds <= 0) return kDefaultTimeoutMs;
  const long long ms = static_cast<long long>(timeout_seconds) * 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Text visit_web_page(WebMediator& web, TextView url, const VisitArguments& a) {
  // Lives for the whole call and goes last, after the handles are closed.
  RegexObject regex(web.objects());
  Text scratch_status;
  Text& status = a.status != nullptr ? *a.status : scratch_status;
  const auto fail = [&status](int number) {
    status = failure_text(number);
    return Text();
  };
  OpenHandles h(web);

  if (!web.WinHttpCheckPlatform()) return fail(700);

  const std::u16string wide_url = to_wide(url);
  pf::WinHttpUrlComponents parts;
  parts.scheme_length = kAskForPart;
  parts.host_name_length = kAskForPart;
  parts.url_path_length = kAskForPart;
  parts.extra_info_length = kAskForPart;
  if (!web.WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts)) return fail(701);
  const Text host = from_wide(parts.host_name, parts.host_name_length);
  const std::uint16_t port = parts.port;
  const bool secure = parts.scheme_number == pf::kInternetSchemeHttps;
  // An empty path sends "/", and then the query is not sent either.
  std::u16string target = u"/";
  if (parts.url_path_length > 0 && parts.url_path != nullptr) {
    target.assign(parts.url_path, parts.url_path_length);
    if (parts.extra_info_length > 0 && parts.extra_info != nullptr) {
      target.append(parts.extra_info, parts.extra_info_length);
    }
  }

  const bool use_proxy = !a.proxy.empty();
  const std::u16string proxy_list =
      use_proxy ? to_wide(secure ? Text(a.proxy) : concat_texts("http=", a.proxy)) : u"";
  h.session = web.WinHttpOpen(
      nullptr, use_proxy ? pf::kWinHttpAccessTypeNamedProxy : pf::kWinHttpAccessTypeNoProxy,
      use_proxy ? proxy_list.c_str() : nullptr, nullptr, 0);
  if (h.session == nullptr) return fail(702);

  h.connection = web.WinHttpConnect(h.session, to_wide(host).c_str(), port, 0);
  if (h.connection == nullptr) return fail(703);

  h.request = web.WinHttpOpenRequest(h.connection, to_wide(request_method(a.method)).c_str(),
                                     target.c_str(), nullptr, nullptr, nullptr,
                                     secure ? pf::kWinHttpFlagSecure : 0);
  if (h.request == nullptr) return fail(704);

  const int ms = timeout_milliseconds(a.timeout_seconds);
  if (!web.WinHttpSetTimeouts(h.request, ms, ms, ms, ms)) return fail(705);

  if (!a.user_name.empty() && !a.password.empty() &&
      !web.WinHttpSetCredentials(h.request, pf::kWinHttpAuthTargetServer,
                                 pf::kWinHttpAuthSchemeBasic, to_wide(a.user_name).c_str(),
                                 to_wide(a.password).c_str(), nullptr)) {
    return fail(707);
  }
  if (!a.proxy_user_name.empty() && !a.proxy_password.empty() &&
      !web.WinHttpSetCredentials(h.request, pf::kWinHttpAuthTargetProxy,
                                 pf::kWinHttpAuthSchemeBasic, to_wide(a.proxy_user_name).c_str(),
                                 to_wide(a.proxy_password).c_str(), nullptr)) {
    return fail(707);
  }

  // Without a cookie text of the caller's the library's own cookie handling is switched off; with
  // one it stays on, and the option set instead asks for certificate revocation checks.
  const std::uint32_t cookie_option =
      a.cookies == nullptr ? pf::kWinHttpOptionDisableFeature : pf::kWinHttpOptionEnableFeature;
  const std::uint32_t cookie_value =
      a.cookies == nullptr ? pf::kWinHttpDisableCookies : pf::kWinHttpEnableSslRevocation;
  if (!web.WinHttpSetOption(h.request, cookie_option, &cookie_value, sizeof cookie_value)) {
    return fail(708);
  }
  if (a.no_redirect) {
    const std::uint32_t value = pf::kWinHttpDisableRedirects;
    if (!web.WinHttpSetOption(h.request, pf::kWinHttpOptionDisableFeature, &value, sizeof value)) {
      return fail(709);
    }
  }

  const TextView cookies = a.cookies != nullptr ? TextView(*a.cookies) : TextView();
  const bool default_headers =
      a.request_headers.empty() && cookies.empty() && a.method != kMethodPost;
  const std::u16string composed =
      default_headers ? std::u16string()
                      : to_wide(compose_request_headers(a.request_headers, a.method, cookies));
  const std::u16string& headers = default_headers ? default_header_text() : composed;
  if (headers.size() >= pf::kWinHttpLengthToNul ||
      !web.WinHttpAddRequestHeaders(h.request, headers.c_str(),
                                    static_cast<std::uint32_t>(headers.size()),
                                    pf::kWinHttpAddReqFlagAdd | pf::kWinHttpAddReqFlagReplace)) {
    return fail(710);
  }

  const std::string_view post = a.post_data.bytes();
  if (post.size() > UINT32_MAX) return fail(711);
  const auto post_length = static_cast<std::uint32_t>(post.size());
  if (!web.WinHttpSendRequest(h.request, nullptr, 0, post.empty() ? nullptr : post.data(),
                              post_length, post_length, 0)) {
    return fail(711);
  }
  if (!web.WinHttpReceiveResponse(h.request, nullptr)) return fail(712);

  bool body_failed = false;
  std::string body_bytes = read_body(web, h.request, body_failed);
  if (body_failed) status = failure_text(713);

  const std::optional<ByteSet> raw_headers = read_raw_headers(web, h.request);
  if (!raw_headers) return {};
  return process_response(*raw_headers, std::move(body_bytes), body_failed, a, status, regex, web);
}

Text visit_web_page(TextView url, const VisitArguments& args) {
  SystemWebMediator web;
  return visit_web_page(web, url, args);
}

Text visit_web_page(TextView url, int method, TextView post_data, Text* cookies, Text* new_cookies,
                    TextView request_headers, Text* response_headers, bool no_redirect,
                    TextView user_name, TextView password, TextView proxy, TextView proxy_user_name,
                    TextView proxy_password, int timeout_seconds, Text* location, Text* status,
                    ByteSet* body, std::optional<bool> auto_merge_cookies) {
  return visit_web_page(url, VisitArguments{.method = method,
                                            .post_data = post_data,
                                            .cookies = cookies,
                                            .new_cookies = new_cookies,
                                            .request_headers = request_headers,
                                            .response_headers = response_headers,
                                            .no_redirect = no_redirect,
                                            .user_name = user_name,
                                            .password = password,
                                            .proxy = proxy,
                                            .proxy_user_name = proxy_user_name,
                                            .proxy_password = proxy_password,
                                            .timeout_seconds = timeout_seconds,
                                            .location = location,
                                            .status = status,
                                            .body = body,
                                            .auto_merge_cookies = auto_merge_cookies});
}

}  // namespace quelvor
