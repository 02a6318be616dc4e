// visit_web_page's own steps: header composition, method and time-out choice, failure texts,
// and the order of the platform calls, run over a scripted stand-in of the platform operations.
#include "http/visit_web_page.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "http/body_buffer.h"
#include "http/web_mediator.h"
#include "support/printers.h"
#include "text/codepage.h"

namespace quelvor {
namespace {

namespace pf = platform;

// The code page 936 form of a UTF-16 text, by way of the code page conversion.
Text gbk(std::u16string_view s) {
  // Each UTF-16 unit is written low byte first, so the string holds little-endian UTF-16 bytes for
  // utf16_to_ansi to convert. For example, u'7' (0x0037) adds the bytes 0x37 and 0x00.
  std::string bytes;
  for (char16_t c : s) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // The result is the code page 936 byte form, so failure texts are compared byte for byte rather
  // than as wide text.
  return utf16_to_ansi(ByteSet(bytes));
}

// Each line carries its own CRLF, so expected header blocks are built by plain concatenation in
// the order compose_request_headers emits them.
constexpr const char* kUserAgentLine =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)\r\n";
constexpr const char* kAcceptLine = "Accept: text/html, application/xhtml+xml, */*\r\n";
constexpr const char* kEncodingLine = "Accept-Encoding: gbk, GB2312\r\n";
constexpr const char* kLanguageLine = "Accept-Language: zh-cn\r\n";
constexpr const char* kCacheLine = "Cache-Control: no-cache\r\n";
constexpr const char* kFormLine = "Content-Type: application/x-www-form-urlencoded\r\n";

// Caller lines come first and always end with CRLF. The defaults that no probe found follow in a
// fixed order, then the form Content-Type (method 1 only), then Cache-Control, and a Cookie line
// comes last.
TEST(ComposeRequestHeaders, DefaultsProbesAndOrder) {
  // The four defaults always appear in this order: User-Agent, Accept, Accept-Encoding,
  // Accept-Language.
  const std::string defaults =
      std::string(kUserAgentLine) + kAcceptLine + kEncodingLine + kLanguageLine;
  struct Case {
    const char* request_headers;
    int method;
    const char* cookies;
    std::string want;
  };
  // Example row: "user-agent: X" matches the User-Agent probe despite its case. Only that default
  // is dropped, and the remaining three follow the caller's line. "User-Agent:X" has no blank
  // after the colon, so it matches no probe and all four defaults are still added.
  const Case cases[] = {
      {"", 0, "", defaults + kCacheLine},
      {"", 1, "", defaults + kFormLine + kCacheLine},
      {"", 1000, "", defaults + kCacheLine},
      // The probes ignore letter case but need the blank after the colon.
      {"user-agent: X", 0, "",
       "user-agent: X\r\n" + std::string(kAcceptLine) + kEncodingLine + kLanguageLine + kCacheLine},
      {"User-Agent:X", 0, "", "User-Agent:X\r\n" + defaults + kCacheLine},
      // A plain substring search: X-Accept satisfies the Accept probe.
      {"X-Accept: 1", 0, "",
       "X-Accept: 1\r\n" + std::string(kUserAgentLine) + kEncodingLine + kLanguageLine +
           kCacheLine},
      {"content-type: text/xml", 1, "", "Content-Type: text/xml\r\n" + defaults + kCacheLine},
      {"CONTENT-TYPE: text/xml", 1, "",
       "CONTENT-TYPE: text/xml\r\n" + defaults + kFormLine + kCacheLine},
      // Every "content-type" is capitalised once the exact "content-type:" is there.
      {"content-type: a\r\nX-content-type-options: b", 1, "",
       "Content-Type: a\r\nX-Content-Type-options: b\r\n" + defaults + kCacheLine},
      {"content-type: text/xml", 0, "", "content-type: text/xml\r\n" + defaults + kCacheLine},
      {"Cache-Control: max-age=0", 0, "", "Cache-Control: max-age=0\r\n" + defaults},
      {"", 0, "a=1", defaults + kCacheLine + "Cookie: a=1\r\n"},
      {"Cookie: b=2", 0, "a=1", "Cookie: b=2\r\n" + defaults + kCacheLine},
      {"cookie: b=2", 0, "", "cookie: b=2\r\n" + defaults + kCacheLine},
  };
  // The expectation's message names the inputs, because several rows share the same expected text.
  for (const Case& c : cases) {
    EXPECT_EQ(compose_request_headers(c.request_headers, c.method, c.cookies), Text(c.want.c_str()))
        << "request_headers=" << c.request_headers << " method=" << c.method;
  }
}

// Indexes 0 to 7 select from the verb table. Any other value, including the extremes of int, falls
// back to "GET" rather than indexing out of range.
TEST(RequestMethod, TableAndOutOfRange) {
  const char* const want[] = {"GET",     "POST",   "HEAD",  "PUT",
                              "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  for (int m = 0; m < 8; ++m) EXPECT_STREQ(request_method(m), want[m]);
  for (int m : {8, -1, 1000, INT_MIN, INT_MAX}) EXPECT_STREQ(request_method(m), "GET") << m;
}

// Positive seconds are multiplied by 1000. Zero or a negative value selects the 30000 ms default.
TEST(TimeoutMilliseconds, SecondsOrThirtySeconds) {
  EXPECT_EQ(timeout_milliseconds(5), 5000);
  EXPECT_EQ(timeout_milliseconds(1), 1000);
  EXPECT_EQ(timeout_milliseconds(0), 30000);
  EXPECT_EQ(timeout_milliseconds(-3), 30000);
  // Beyond what an int holds in milliseconds: the longest time-out rather than a wrapped one.
  EXPECT_EQ(timeout_milliseconds(2147484), INT_MAX);
  EXPECT_EQ(timeout_milliseconds(INT_MAX), INT_MAX);
}

// The failure texts are numbered 700 to 713 with no 706. Each expected text goes through gbk, so
// it is checked in the code page 936 form the callers receive.
TEST(FailureText, NumberedCodePageTexts) {
  const std::pair<int, std::u16string_view> want[] = {
      {700, u"700 当前系统不支持WinHttp服务!"},
      {701, u"701 解析URL地址失败!"},
      {702, u"702 创建WinHttp会话失败!"},
      {703, u"703 创建WinHttp连接失败!"},
      {704, u"704 创建WinHttp请求失败!"},
      {705, u"705 设置超时时间失败!"},
      {707, u"707 设置代理凭证失败!"},
      {708, u"708 禁止自动设置Cookies失败!"},
      {709, u"709 重定向设置失败!"},
      {710, u"710 设置协议头失败!"},
      {711, u"711 发送请求失败!"},
      {712, u"712 服务器未响应!"},
      {713, u"713 读取数据失败!"},
  };
  for (const auto& [number, text] : want) EXPECT_EQ(failure_text(number), gbk(text)) << number;
  // Numbers outside the table, including the 706 gap inside it, give an empty text.
  for (int number : {699, 706, 714, 0}) EXPECT_TRUE(failure_text(number).empty()) << number;
}

// Three distinct objects whose addresses act as handles. WinHttpCloseHandle compares against these
// addresses to tell which handle was closed.
char session_object, connection_object, request_object;
pf::WinHttpHandle handle_of(char& object) {
  return reinterpret_cast<pf::WinHttpHandle>(&object);
}

// A null pointer and an empty string both become an empty u16string. proxy_list_null keeps that
// distinction for the proxy list.
std::u16string wide(const char16_t* s) {
  return s != nullptr ? std::u16string(s) : std::u16string();
}

// A stand-in of the platform operations that records the calls, fails the one it is told to and
// answers with a scripted response. The components are the system's; the event points are counted.
class FakePlatform final : public WebMediator {
 public:
  // A bare name fails the first call of that name. "name#n" fails only the n-th call, counting the
  // current one.
  std::string fail_at;  // operation name; "WinHttpSetOption#2" fails the second option call
  // Every platform operation appends here, including the ones that bypass step, so back() shows
  // where a run stopped. Closing is recorded separately in closed.
  std::vector<std::string> calls;
  std::vector<std::string> closed;

  // The fields below capture the arguments of the latest call of each operation so the tests can
  // inspect what reached the platform.
  std::uint32_t access_type = 0;
  bool proxy_list_null = true;
  std::u16string proxy_list;
  std::u16string host;
  std::uint16_t port = 0;
  std::u16string verb;
  std::u16string target;
  std::uint32_t request_flags = 0;
  std::vector<int> timeouts;
  // Each entry is the auth target as one digit, a blank, then user:password. For example "0 u:p"
  // or "1 pu:pp".
  std::vector<std::u16string> credentials;  // target, user, password, per call
  // Option id and its 4-byte value, in call order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> options;
  std::u16string headers;
  std::uint32_t header_length = 0;
  std::uint32_t header_modifiers = 0;
  std::string sent;
  std::uint32_t sent_length = 0;
  std::uint32_t total_length = 0;

  // One block is served per query-and-read pair; next_block advances only when a scripted block is
  // read.
  std::vector<std::string> blocks = {"<html>", "</html>"};
  std::size_t next_block = 0;
  // Compared with next_block before anything is served; -1 never matches, so reads succeed by
  // default.
  int read_fails_at = -1;   // block index whose read fails
  int query_fails_at = -1;  // block index whose availability query fails
  std::u16string raw_headers = u"HTTP/1.1 200 OK\r\nServer: fake\r\n\r\n";
  bool header_query_fails = false;
  // Zero makes the Content-Length query fail as if the header were absent.
  std::uint32_t announced_length = 0;  // answered to the Content-Length query when not 0
  // Endless reads do not advance next_block, so once the scripted blocks are used up, data never
  // runs out.
  std::uint32_t endless_block = 0;  // not 0: after the blocks, blocks of "x" of this size forever
  std::uint64_t endless_bytes = 0;  // how many of those were handed out

  // Counts process_pending_events calls, so tests can check how often the caller yields.
  int events = 0;

  // Records the call, then counts how many calls of this name exist including this one. With
  // fail_at "WinHttpSetOption#2", the first option call forms "WinHttpSetOption#1" and succeeds;
  // the second forms "#2" and fails.
  bool step(const char* name) {
    calls.emplace_back(name);
    int seen = 0;
    for (const std::string& c : calls) seen += c == name ? 1 : 0;
    return fail_at != name && fail_at != std::string(name) + "#" + std::to_string(seen);
  }

  bool WinHttpCheckPlatform() override { return step("WinHttpCheckPlatform"); }
  bool WinHttpCrackUrl(const char16_t* url, std::uint32_t length, std::uint32_t flags,
                       pf::WinHttpUrlComponents* parts) override {
    // Only the scripted failure is the fake's own; otherwise the system's URL cracking runs, so
    // ports, schemes and paths are parsed for real.
    return step("WinHttpCrackUrl") && pf::WinHttpCrackUrl(url, length, flags, parts);
  }
  pf::WinHttpHandle WinHttpOpen(const char16_t*, std::uint32_t access, const char16_t* list,
                                const char16_t*, std::uint32_t) override {
    // The arguments are captured before step, so even a failed open leaves them visible to the
    // test.
    access_type = access;
    proxy_list_null = list == nullptr;
    proxy_list = wide(list);
    // On success the session object's address is the handle; on failure nullptr is returned, which
    // must then never be closed.
    return step("WinHttpOpen") ? handle_of(session_object) : nullptr;
  }
  pf::WinHttpHandle WinHttpConnect(pf::WinHttpHandle, const char16_t* host_name,
                                   std::uint16_t host_port, std::uint32_t) override {
    host = wide(host_name);
    port = host_port;
    return step("WinHttpConnect") ? handle_of(connection_object) : nullptr;
  }
  pf::WinHttpHandle WinHttpOpenRequest(pf::WinHttpHandle, const char16_t* method,
                                       const char16_t* object_name, const char16_t*,
                                       const char16_t*, const char16_t* const*,
                                       std::uint32_t flags) override {
    verb = wide(method);
    target = wide(object_name);
    request_flags = flags;
    return step("WinHttpOpenRequest") ? handle_of(request_object) : nullptr;
  }
  bool WinHttpSetTimeouts(pf::WinHttpHandle, int a, int b, int c, int d) override {
    // The four values are kept in argument order, so tests see 5000 four times when
    // timeout_seconds is 5.
    timeouts = {a, b, c, d};
    return step("WinHttpSetTimeouts");
  }
  bool WinHttpSetCredentials(pf::WinHttpHandle, std::uint32_t auth_target, std::uint32_t scheme,
                             const char16_t* user, const char16_t* password, void*) override {
    // Only Basic authentication is expected on every credentials call.
    EXPECT_EQ(scheme, pf::kWinHttpAuthSchemeBasic);
    // u'0' plus the target gives one digit, so this encoding holds only for targets 0 to 9. The
    // tests expect 0 for the user pair and 1 for the proxy pair.
    credentials.push_back(std::u16string(1, static_cast<char16_t>(u'0' + auth_target)) + u" " +
                          wide(user) + u":" + wide(password));
    return step("WinHttpSetCredentials");
  }
  bool WinHttpSetOption(pf::WinHttpHandle, std::uint32_t option, const void* value,
                        std::uint32_t size) override {
    // Every option value is expected to be exactly 4 bytes. memcpy reads it without assuming the
    // pointer's alignment.
    EXPECT_EQ(size, 4u);
    std::uint32_t v = 0;
    std::memcpy(&v, value, sizeof v);
    options.emplace_back(option, v);
    return step("WinHttpSetOption");
  }
  bool WinHttpAddRequestHeaders(pf::WinHttpHandle, const char16_t* lines, std::uint32_t length,
                                std::uint32_t modifiers) override {
    headers = wide(lines);
    header_length = length;
    header_modifiers = modifiers;
    return step("WinHttpAddRequestHeaders");
  }
  bool WinHttpSendRequest(pf::WinHttpHandle, const char16_t* extra, std::uint32_t extra_length,
                          const void* data, std::uint32_t length, std::uint32_t total,
                          std::uintptr_t context) override {
    // Extra headers are expected only through WinHttpAddRequestHeaders, never through the send
    // call.
    EXPECT_EQ(extra, nullptr);
    EXPECT_EQ(extra_length, 0u);
    EXPECT_EQ(context, 0u);
    // A null data pointer records an empty body while still keeping the given length.
    sent.assign(static_cast<const char*>(data), data != nullptr ? length : 0);
    sent_length = length;
    total_length = total;
    return step("WinHttpSendRequest");
  }
  bool WinHttpReceiveResponse(pf::WinHttpHandle, void*) override {
    return step("WinHttpReceiveResponse");
  }
  bool WinHttpQueryDataAvailable(pf::WinHttpHandle, std::uint32_t* n) override {
    // This bypasses step, so fail_at cannot target it; failures come only from query_fails_at.
    calls.emplace_back("WinHttpQueryDataAvailable");
    if (static_cast<int>(next_block) == query_fails_at) return false;
    *n = next_block < blocks.size() ? static_cast<std::uint32_t>(blocks[next_block].size())
                                    : endless_block;
    return true;
  }
  bool WinHttpReadData(pf::WinHttpHandle, void* buffer, std::uint32_t size,
                       std::uint32_t* read) override {
    calls.emplace_back("WinHttpReadData");
    // A read failure is checked before anything is copied, so the bytes of the failing block never
    // arrive.
    if (static_cast<int>(next_block) == read_fails_at) return false;
    if (next_block >= blocks.size() && endless_block != 0) {
      // Endless reads are clamped to the caller's buffer size, so endless_bytes counts exactly
      // what the caller accepted.
      const std::uint32_t n = size < endless_block ? size : endless_block;
      std::memset(buffer, 'x', n);
      endless_bytes += n;
      *read = n;
      return true;
    }
    // at() throws if a read comes after the data has ended. The size check requires the caller to
    // ask for exactly the amount the last query announced.
    const std::string& block = blocks.at(next_block++);
    EXPECT_EQ(size, block.size());
    std::memcpy(buffer, block.data(), block.size());
    *read = static_cast<std::uint32_t>(block.size());
    return true;
  }
  bool WinHttpQueryHeaders(pf::WinHttpHandle, std::uint32_t level, const char16_t* name,
                           void* buffer, std::uint32_t* size, std::uint32_t* index) override {
    calls.emplace_back("WinHttpQueryHeaders");
    // The numeric Content-Length query writes a 32-bit value into the caller's buffer.
    if (level == (pf::kWinHttpQueryContentLength | pf::kWinHttpQueryFlagNumber)) {
      if (announced_length == 0) return false;
      std::memcpy(buffer, &announced_length, sizeof announced_length);
      return true;
    }
    EXPECT_EQ(level, pf::kWinHttpQueryRawHeadersCrlf);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(*index, 0u);
    // The needed size counts the terminator. For the default 33-character header block that is 34
    // × 2 = 68 bytes; on success the size is reported as 66, without the terminator.
    const std::uint32_t needed =
        static_cast<std::uint32_t>((raw_headers.size() + 1) * sizeof(char16_t));
    // A null or short buffer gets the needed size and a failure, so callers must probe the size
    // first and query again.
    if (buffer == nullptr || *size < needed) {
      *size = needed;
      return false;
    }
    // The scripted failure hits only the second, sized call, after the size probe has already
    // answered.
    if (header_query_fails) return false;
    std::memcpy(buffer, raw_headers.c_str(), needed);
    *size = needed - 2;
    return true;
  }
  bool WinHttpCloseHandle(pf::WinHttpHandle h) override {
    // Handles are told apart by the object address each open returned; any other value is recorded
    // as "?".
    closed.emplace_back(h == handle_of(request_object)      ? "request"
                        : h == handle_of(connection_object) ? "connection"
                        : h == handle_of(session_object)    ? "session"
                                                            : "?");
    return true;
  }
  // Object creation uses the system's factory, so only the platform operations are scripted.
  pf::ObjectFactory& objects() override { return pf::system_objects(); }
  void process_pending_events() override { ++events; }
};

// Gives each test a fresh FakePlatform, and visit runs visit_web_page over it with default
// arguments unless others are given.
class VisitOverFake : public ::testing::Test {
 protected:
  Text visit(TextView url, VisitArguments a = {}) { return visit_web_page(platform, url, a); }

  FakePlatform platform;
};

// A full GET with defaults. The status is the status line after the version; timeout 0 becomes
// 30000 ms in all four slots; no credentials are set. The request target keeps the fragment at
// this level (the wire test shows it dropped on the wire).
TEST_F(VisitOverFake, CompleteExchange) {
  Text status = "caller";
  Text response_headers;
  ByteSet body;
  const Text page =
      visit("http://example.com:8080/a/b?x=1#top",
            {.response_headers = &response_headers, .status = &status, .body = &body});
  EXPECT_EQ(page, Text("<html></html>"));
  EXPECT_EQ(status, Text("200 OK"));
  EXPECT_EQ(response_headers, Text("HTTP/1.1 200 OK\r\nServer: fake\r\n\r\n"));
  EXPECT_EQ(body, ByteSet(std::string_view("<html></html>")));

  EXPECT_EQ(platform.access_type, pf::kWinHttpAccessTypeNoProxy);
  EXPECT_TRUE(platform.proxy_list_null);
  EXPECT_EQ(platform.host, u"example.com");
  EXPECT_EQ(platform.port, 8080);
  EXPECT_EQ(platform.verb, u"GET");
  EXPECT_EQ(platform.target, u"/a/b?x=1#top");
  EXPECT_EQ(platform.request_flags, 0u);
  EXPECT_EQ(platform.timeouts, (std::vector<int>{30000, 30000, 30000, 30000}));
  EXPECT_TRUE(platform.credentials.empty());
  // Cookies not supplied: the platform's cookie handling goes off; redirects stay on.
  EXPECT_EQ(platform.options, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{63, 1}}));
  // The header length is passed as the exact character count rather than a terminator-based value.
  EXPECT_EQ(platform.header_length, platform.headers.size());
  EXPECT_EQ(platform.header_modifiers, 0xA0000000u);
  // A GET without post data sends zero as both the data length and the total length.
  EXPECT_EQ(platform.sent_length, 0u);
  EXPECT_EQ(platform.total_length, 0u);
  // Handles are closed innermost first: the request, then the connection, then the session.
  EXPECT_EQ(platform.closed, (std::vector<std::string>{"request", "connection", "session"}));
}

// Cookies points to an empty text, which still counts as supplied. HTTPS brings port 443 and the
// secure flag. The proxy is named, and both credential pairs are set, server first.
TEST_F(VisitOverFake, ArgumentsReachThePlatform) {
  Text cookies;  // supplied, though empty
  visit("https://example.com/form", {.method = 1,
                                     .post_data = "a=1&b=2",
                                     .cookies = &cookies,
                                     .no_redirect = true,
                                     .user_name = "u",
                                     .password = "p",
                                     .proxy = "10.0.0.1:8080",
                                     .proxy_user_name = "pu",
                                     .proxy_password = "pp",
                                     .timeout_seconds = 5});
  EXPECT_EQ(platform.access_type, pf::kWinHttpAccessTypeNamedProxy);
  EXPECT_EQ(platform.proxy_list, u"10.0.0.1:8080");
  EXPECT_EQ(platform.port, 443);
  EXPECT_EQ(platform.verb, u"POST");
  EXPECT_EQ(platform.request_flags, pf::kWinHttpFlagSecure);
  EXPECT_EQ(platform.timeouts, (std::vector<int>{5000, 5000, 5000, 5000}));
  EXPECT_EQ(platform.credentials, (std::vector<std::u16string>{u"0 u:p", u"1 pu:pp"}));
  // A supplied cookie text keeps the platform's cookie handling (and asks for revocation checks).
  EXPECT_EQ(platform.options,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{79, 1}, {63, 2}}));
  // The post data goes out byte for byte; 7 is both the data length and the total length, since
  // everything is sent in one call.
  EXPECT_EQ(platform.sent, "a=1&b=2");
  EXPECT_EQ(platform.sent_length, 7u);
  EXPECT_EQ(platform.total_length, 7u);
  // Method 1 with no caller Content-Type gets the form Content-Type line.
  EXPECT_NE(platform.headers.find(u"Content-Type: application/x-www-form-urlencoded\r\n"),
            std::u16string::npos);
  // An empty cookie text adds no Cookie line, even though it changes the option calls.
  EXPECT_EQ(platform.headers.find(u"Cookie"), std::u16string::npos);
}

// A proxy is given as "http=" plus the address for http URLs, and as the bare address for https. A
// query right after the host is dropped together with the missing path.
TEST_F(VisitOverFake, AddressForms) {
  struct Case {
    const char* url;
    const char* proxy;
    std::u16string target;
    std::uint16_t port;
    std::u16string proxy_list;
  };
  const Case cases[] = {
      {"http://example.com", "", u"/", 80, u""},
      {"http://example.com?q=1", "", u"/", 80, u""},  // no path: the query goes too
      {"http://example.com/?q=1", "", u"/?q=1", 80, u""},
      {"HTTPS://example.com:8443/x", "", u"/x", 8443, u""},
      {"http://example.com/", "10.0.0.1:8080", u"/", 80, u"http=10.0.0.1:8080"},
      {"https://example.com/", "10.0.0.1:8080", u"/", 443, u"10.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    // Assigning a fresh FakePlatform resets every capture and counter between cases.
    platform = FakePlatform();
    visit(c.url, {.proxy = c.proxy});
    EXPECT_EQ(platform.target, c.target) << c.url;
    EXPECT_EQ(platform.port, c.port) << c.url;
    EXPECT_EQ(platform.proxy_list, c.proxy_list) << c.url;
  }
}

// Credentials are set only for a complete pair. A user name without a password, or a proxy
// password without a proxy user, sets nothing and does not fail.
TEST_F(VisitOverFake, CredentialsOnlyInPairs) {
  visit("http://h/", {.user_name = "u", .proxy_password = "pp"});
  EXPECT_TRUE(platform.credentials.empty());
  // Closing does not append to calls, so the header query is the last recorded operation of a
  // complete run.
  EXPECT_EQ(platform.calls.back(), "WinHttpQueryHeaders");  // no failure either
}

// Each row fails one step and expects its number. Only handles opened before the failure are
// closed, because a failed open returns nullptr. The two option calls map to 708 and 709, and both
// credentials calls map to 707.
TEST_F(VisitOverFake, FailuresStopCloseAndLeaveOutParameters) {
  struct Case {
    const char* fail_at;
    int number;
    std::vector<std::string> closed;
  };
  const std::vector<std::string> all = {"request", "connection", "session"};
  const Case cases[] = {
      {"WinHttpCheckPlatform", 700, {}},
      {"WinHttpCrackUrl", 701, {}},
      {"WinHttpOpen", 702, {}},
      {"WinHttpConnect", 703, {"session"}},
      {"WinHttpOpenRequest", 704, {"connection", "session"}},
      {"WinHttpSetTimeouts", 705, all},
      {"WinHttpSetCredentials#1", 707, all},
      {"WinHttpSetCredentials#2", 707, all},
      {"WinHttpSetOption#1", 708, all},
      {"WinHttpSetOption#2", 709, all},
      {"WinHttpAddRequestHeaders", 710, all},
      {"WinHttpSendRequest", 711, all},
      {"WinHttpReceiveResponse", 712, all},
  };
  for (const Case& c : cases) {
    platform = FakePlatform();
    platform.fail_at = c.fail_at;
    // Every out-parameter holds a caller value, so any assignment by a failing run would show.
    Text cookies = "c=1", new_cookies = "n", response_headers = "h", location = "l", status = "s";
    ByteSet body{1, 2, 3};
    const Text page = visit("http://example.com/", {.cookies = &cookies,
                                                    .new_cookies = &new_cookies,
                                                    .response_headers = &response_headers,
                                                    .no_redirect = true,
                                                    .user_name = "u",
                                                    .password = "p",
                                                    .proxy_user_name = "pu",
                                                    .proxy_password = "pp",
                                                    .location = &location,
                                                    .status = &status,
                                                    .body = &body});
    EXPECT_TRUE(page.empty()) << c.fail_at;
    EXPECT_EQ(status, failure_text(c.number)) << c.fail_at;
    EXPECT_EQ(platform.closed, c.closed) << c.fail_at;
    // strcspn gives the length up to '#'. "WinHttpSetOption#2" yields the 16 characters
    // "WinHttpSetOption", which is the name the fake recorded.
    const std::string op(c.fail_at, std::strcspn(c.fail_at, "#"));
    EXPECT_EQ(platform.calls.back(), op) << "nothing runs after the failing step";
    // On failure, only status is assigned; the other out-parameters keep the caller's values.
    EXPECT_EQ(cookies, Text("c=1"));
    EXPECT_EQ(new_cookies, Text("n"));
    EXPECT_EQ(response_headers, Text("h"));
    EXPECT_EQ(location, Text("l"));
    EXPECT_EQ(body, (ByteSet{1, 2, 3}));
  }
}

// Block 1 fails either at its read or at its availability query, so only "first" was delivered.
TEST_F(VisitOverFake, BodyThatBreaksOffKeepsTheFailure) {
  // Whichever of the two calls reports the break, the bytes before it are processed and the
  // status keeps the 713 text rather than claiming a complete response.
  for (const bool read_fails : {true, false}) {
    platform = FakePlatform();
    platform.blocks = {"first", "second", "third"};
    (read_fails ? platform.read_fails_at : platform.query_fails_at) = 1;
    Text status = "caller";
    Text response_headers;
    ByteSet body;
    const Text page = visit(
        "http://h/", {.response_headers = &response_headers, .status = &status, .body = &body});
    // The headers are still assigned, because they were read after the body loop despite the
    // break.
    EXPECT_EQ(page, Text("first")) << read_fails;
    EXPECT_EQ(body, ByteSet(std::string_view("first")));
    EXPECT_EQ(status, failure_text(713));
    EXPECT_EQ(response_headers, Text("HTTP/1.1 200 OK\r\nServer: fake\r\n\r\n"));
  }
}

// Each endless block is 256 KiB. The announced lengths 0, 10 and 0xFFFFFFFF must not change the
// cap at BodyBuffer::kMaxBytes.
TEST_F(VisitOverFake, EndlessBodyStopsAtTheLimitAsABrokenBody) {
  // A body that never ends, whatever length it announces: the call ends with the bytes up to the
  // limit and the 713 text instead of taking memory until the program dies.
  for (const std::uint32_t announced : {0u, 10u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(announced);
    platform = FakePlatform();
    platform.blocks = {"<html>"};
    platform.endless_block = 256 * 1024;
    platform.announced_length = announced;
    Text status;
    ByteSet body;
    const Text page = visit("http://h/", {.status = &status, .body = &body});
    EXPECT_EQ(status, failure_text(713));
    ASSERT_EQ(body.size(), BodyBuffer::kMaxBytes);
    // The first seven bytes show the scripted block followed by the first endless byte, so the cap
    // keeps the beginning of the body.
    EXPECT_EQ(body.bytes().substr(0, 7), "<html>x");
    EXPECT_EQ(page.size(), BodyBuffer::kMaxBytes);
    // "<html>" filled 6 bytes of the limit, so exactly kMaxBytes − 6 endless bytes were taken and
    // none beyond the cap.
    EXPECT_EQ(platform.endless_bytes, BodyBuffer::kMaxBytes - 6);
  }
}

// When the header block cannot be read, nothing is assigned: the page is empty and status, headers
// and body keep the caller's values.
TEST_F(VisitOverFake, UnreadableHeaderBlockAssignsNothing) {
  platform.header_query_fails = true;
  Text status = "caller", response_headers = "h";
  ByteSet body{7};
  const Text page =
      visit("http://h/", {.response_headers = &response_headers, .status = &status, .body = &body});
  EXPECT_TRUE(page.empty());
  EXPECT_EQ(status, Text("caller"));
  EXPECT_EQ(response_headers, Text("h"));
  EXPECT_EQ(body, ByteSet{7});

  // After a broken body the 713 text is what stays.
  platform = FakePlatform();
  // When both the body and the header block fail, the 713 status from the body is still assigned.
  platform.header_query_fails = true;
  platform.read_fails_at = 0;
  visit("http://h/", {.status = &status});
  EXPECT_EQ(status, failure_text(713));
}

// The status is the status line without the version; a line with no reason text gives just the
// code. The body keeps the zero byte, while the page stops at it.
TEST_F(VisitOverFake, StatusTextAndPage) {
  struct Case {
    std::u16string raw;
    const char* status;
  };
  const Case cases[] = {
      {u"HTTP/1.1 404 Not Found\r\n\r\n", "404 Not Found"},
      {u"HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n", "302 Found"},
      {u"HTTP/1.1 200\r\n\r\n", "200"},
  };
  for (const Case& c : cases) {
    platform = FakePlatform();
    platform.raw_headers = c.raw;
    // The length argument keeps the embedded zero, which a C string would cut off.
    platform.blocks = {std::string("abc\0def", 7)};
    Text status;
    ByteSet body;
    // A status of 400 or above is no failure: the error page is the result.
    EXPECT_EQ(visit("http://h/", {.status = &status, .body = &body}), Text("abc"));
    EXPECT_EQ(status, Text(c.status));
    EXPECT_EQ(body.size(), 7u);
  }
}

// Splitting on CRLF gives the status line, "A: 1", "B: 2" and the empty item before the final
// CRLF.
TEST_F(VisitOverFake, PendingEventsPerHeaderLineAndAtTheEnd) {
  platform.raw_headers = u"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n";
  visit("http://h/");
  // Four items between the line ends, the character-set step, then once more at the end.
  EXPECT_EQ(platform.events, 6);
  platform = FakePlatform();
  // A failure before any response arrives means the caller never yields to pending events.
  platform.fail_at = "WinHttpReceiveResponse";
  visit("http://h/");
  EXPECT_EQ(platform.events, 0);
}

}  // namespace
}  // namespace quelvor
