// The HTTP library stand-in's own rules: address splitting, redirect targets, proxy lists, header
// line editing and handle misuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/winhttp.h"
#include "platform/winhttp_internal.h"

namespace quelvor::platform {
namespace {

// Each byte becomes one UTF-16 unit, so the text stays the same only for ASCII input, and every
// URL the crack test passes is ASCII.
std::u16string widen(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// Narrows a pointer and length pair from the cracked parts back to a string for comparison; a null
// pointer turns into "<null>", so a part that was never filled fails the check instead of being
// read.
std::string part(const char16_t* at, std::uint32_t length) {
  return at == nullptr ? std::string("<null>") : std::string(at, at + length);
}

TEST(WinHttpCrackUrl, Parts) {
  // scheme is 1 for http and 2 for https in these rows, and port is the number expected after
  // defaults are applied: 80 for http, 443 for https, and also 443 when the colon has no digits
  // after it.
  struct Case {
    const char* url;
    int scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
    const char* extra;
    const char* user;
  };
  // The rows show that the host keeps its case and IPv6 brackets, that the user name is split off
  // before the host, and that query and fragment both land in extra, with an empty path when none
  // is written.
  const Case cases[] = {
      {"http://example.com", 1, "example.com", 80, "", "", ""},
      {"http://example.com?q=1", 1, "example.com", 80, "", "?q=1", ""},
      {"https://example.com/a/b?q=1#f", 2, "example.com", 443, "/a/b", "?q=1#f", ""},
      {"HTTP://Example.com:8080/", 1, "Example.com", 8080, "/", "", ""},
      {"https://example.com:/x", 2, "example.com", 443, "/x", "", ""},
      {"http://user:pw@example.com/x", 1, "example.com", 80, "/x", "", "user"},
      {"http://[::1]:81/x", 1, "[::1]", 81, "/x", "", ""},
      {"http://example.com#only", 1, "example.com", 80, "", "#only", ""},
  };
  for (const Case& c : cases) {
    const std::u16string url = widen(c.url);
    WinHttpUrlComponents parts;
    // Every part gets the kWinHttpLengthToNul marker so the crack call fills all five pointer and
    // length pairs that the checks below read.
    parts.scheme_length = parts.host_name_length = parts.url_path_length = parts.extra_info_length =
        parts.user_name_length = kWinHttpLengthToNul;
    ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) << c.url;
    EXPECT_EQ(parts.scheme_number, c.scheme) << c.url;
    EXPECT_EQ(part(parts.host_name, parts.host_name_length), c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(part(parts.url_path, parts.url_path_length), c.path) << c.url;
    EXPECT_EQ(part(parts.extra_info, parts.extra_info_length), c.extra) << c.url;
    EXPECT_EQ(part(parts.user_name, parts.user_name_length), c.user) << c.url;
  }
  // Refused shapes: no scheme, an unsupported scheme, a single slash, an empty host, port 0, a
  // port above 65535 or with non-digits, an unclosed bracket or text after the bracket, and
  // leading whitespace.
  for (const char* bad : {"", "example.com/x", "ftp://example.com/", "http:/example.com", "http://",
                          "http://:80/", "http://h:0/", "http://h:65536/", "http://h:8x/",
                          "http://[::1/", "http://[::1]x/", " http://h/"}) {
    const std::u16string url = widen(bad);
    WinHttpUrlComponents parts;
    EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) << bad;
  }
  // A length counts units; the rest of the text is not read.
  const std::u16string url = u"http://h/abc";
  WinHttpUrlComponents parts;
  parts.url_path_length = kWinHttpLengthToNul;
  ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 10, 0, &parts));
  EXPECT_EQ(part(parts.url_path, parts.url_path_length), "/a");
}

TEST(ResolveLocation, AgainstTheCurrentAddress) {
  // The base is plain http on port 8080, and its target carries a query, so relative forms must
  // drop "c?q=1" and resolve against "/a/b/".
  const winhttp::Address base{false, "h", 8080, "/a/b/c?q=1"};
  struct Case {
    const char* location;
    std::optional<std::string> want;  // scheme://host:port target
  };
  // Dot segments are removed, a query-only location keeps the path, whitespace is trimmed and the
  // fragment dropped, "//" keeps the current scheme, and absolute URLs get their default port.
  // Non-ASCII bytes and spaces are percent-encoded. Other schemes, bad hosts, out-of-range ports,
  // and empty or fragment-only locations give no target.
  const Case cases[] = {
      {"d", "http://h:8080/a/b/d"},
      {"../d?x", "http://h:8080/a/d?x"},
      {"./", "http://h:8080/a/b/"},
      {"/x/./y/../z", "http://h:8080/x/z"},
      {"?r=2", "http://h:8080/a/b/c?r=2"},
      {"  /t#frag ", "http://h:8080/t"},
      {"//other:81/p", "http://other:81/p"},
      {"https://secure.example/", "https://secure.example:443/"},
      {"HTTP://Up.example", "http://Up.example:80/"},
      {"/caf\xC3\xA9 x", "http://h:8080/caf%C3%A9%20x"},
      {"ftp://h/file", std::nullopt},
      {"mailto:x@y", std::nullopt},
      {"http://bad host/", std::nullopt},
      {"http://h:99999/", std::nullopt},
      {"", std::nullopt},
      {"#only", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto to = winhttp::resolve_location(base, c.location);
    ASSERT_EQ(to.has_value(), c.want.has_value()) << c.location;
    if (!to) continue;
    // Rebuilding scheme, host, port and target into one string lets a single comparison check all
    // four fields of the result.
    EXPECT_EQ(std::string(to->secure ? "https://" : "http://") + to->host + ":" +
                  std::to_string(to->port) + to->target,
              *c.want)
        << c.location;
  }
}

TEST(ProxyList, EntriesAndSchemes) {
  // Entries are split on ';' and on whitespace. Five are written but four are kept, and index 2 is
  // the bare "c", which gets port 80. proxy_for picks the http= entry for plain requests and the
  // https= entry for secure ones.
  const auto list = winhttp::parse_proxy_list("http=a:1; https=b:2;c  ftp=d:4 http://e");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].host, "c");
  EXPECT_EQ((*list)[2].port, 80);
  EXPECT_EQ(winhttp::proxy_for(*list, false)->host, "a");
  EXPECT_EQ(winhttp::proxy_for(*list, true)->host, "b");

  const auto http_only = winhttp::parse_proxy_list("http=10.0.0.1:8080");
  ASSERT_TRUE(http_only);
  // With only an http= entry there is no proxy for secure requests, and the null return means a
  // direct connection.
  EXPECT_EQ(winhttp::proxy_for(*http_only, true), nullptr);  // https goes direct
  ASSERT_NE(winhttp::proxy_for(*http_only, false), nullptr);
  EXPECT_EQ(winhttp::proxy_for(*http_only, false)->port, 8080);

  // Refused: empty or separator-only text, a non-numeric, zero or missing port, a socks scheme, a
  // stray space or extra colon, and a list holding only an ftp= entry.
  for (const char* bad : {"", " ; ", "h:x", "h:0", "h:", "socks://h:1", "a b:1:2", "ftp=h:1"}) {
    EXPECT_FALSE(winhttp::parse_proxy_list(bad)) << bad;
  }
}

TEST(HeaderList, ReplaceAddAndRemove) {
  const std::uint32_t both = kWinHttpAddReqFlagAdd | kWinHttpAddReqFlagReplace;
  winhttp::HeaderList list;
  list.append("Connection", "Keep-Alive");
  // Trace: "a: 3" replaces "A: 1" because names match without regard to case. "connection: close"
  // replaces the first line in place and takes the new spelling. The blank line is passed over,
  // and "C: \t" trims to an empty value, so it adds nothing.
  ASSERT_TRUE(list.add("A: 1\r\nB:2\r\na: 3\r\nconnection: close\r\n\r\nC: \t", both));
  ASSERT_TRUE(list.add("B:", both));  // an empty value removes the line
  std::vector<std::string> lines;
  for (const auto& h : list.lines()) lines.push_back(h.name + ": " + h.value);
  EXPECT_EQ(lines, (std::vector<std::string>{"connection: close", "a: 3"}));

  // Without the replace flag a second line with the same name is appended, not merged.
  ASSERT_TRUE(list.add("a: 4", kWinHttpAddReqFlagAdd));  // adding alone keeps both
  EXPECT_EQ(list.lines().size(), 3u);

  // A bad line anywhere leaves the list as it was.
  for (const char* bad :
       {"X: 1\r\nno colon", " Folded: x", "Bad Name: x", ": x", "X: a\nb", "X: a\rb", "X(1): y"}) {
    // The first case has a valid line before the bad one, and the unchanged count shows the whole
    // call is all-or-nothing.
    EXPECT_FALSE(list.add(bad, both)) << bad;
    EXPECT_EQ(list.lines().size(), 3u) << bad;
  }
}

TEST(WinHttpHandles, MisuseIsRefused) {
  EXPECT_FALSE(WinHttpCloseHandle(nullptr));
  int not_a_handle = 0;
  // A pointer the library never issued is refused, not treated as a handle.
  EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<WinHttpHandle>(&not_a_handle)));

  WinHttpHandle session = WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(WinHttpConnect(session, u"bad host", 80, 0), nullptr);
  // A valid host at port 1 still yields a handle, so this step needs no listening server.
  WinHttpHandle connection = WinHttpConnect(session, u"127.0.0.1", 1, 0);
  ASSERT_NE(connection, nullptr);
  // A request needs a connection, and a method that is a token.
  EXPECT_EQ(WinHttpOpenRequest(session, u"GET", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(WinHttpOpenRequest(connection, u"G T", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  WinHttpHandle request =
      WinHttpOpenRequest(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);

  // Timeouts are accepted only on request handles, and -2 is outside the allowed values.
  EXPECT_FALSE(WinHttpSetTimeouts(connection, 1, 1, 1, 1));
  EXPECT_FALSE(WinHttpSetTimeouts(request, -2, 1, 1, 1));
  // Scheme 2 and target 7 are not among the accepted constants.
  EXPECT_FALSE(WinHttpSetCredentials(request, kWinHttpAuthTargetServer, 2, u"u", u"p", nullptr));
  EXPECT_FALSE(WinHttpSetCredentials(request, 7, kWinHttpAuthSchemeBasic, u"u", u"p", nullptr));
  const std::uint32_t unknown = 0x100;
  // Both an unknown feature bit and an unknown option number are refused.
  EXPECT_FALSE(WinHttpSetOption(request, kWinHttpOptionDisableFeature, &unknown, 4));
  EXPECT_FALSE(WinHttpSetOption(request, 12345, &unknown, 4));

  std::uint32_t size = 0;
  std::uint32_t available = 0;
  // Receiving, reading and querying headers all depend on a prior send.
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));  // nothing sent yet
  EXPECT_FALSE(WinHttpQueryDataAvailable(request, &available));
  EXPECT_FALSE(
      WinHttpQueryHeaders(request, kWinHttpQueryRawHeadersCrlf, nullptr, nullptr, &size, nullptr));
  // A total length of 3 with only 2 bytes supplied would require later writes, and this
  // combination is refused.
  EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, "ab", 2, 3, 0));  // no later writes

  // Closing the parents first leaves the request usable and closable.
  EXPECT_TRUE(WinHttpCloseHandle(session));
  EXPECT_TRUE(WinHttpCloseHandle(connection));
  // The connection handle is gone after its first close, so a second close fails.
  EXPECT_FALSE(WinHttpCloseHandle(connection));
  EXPECT_TRUE(
      WinHttpAddRequestHeaders(request, u"X: 1", kWinHttpLengthToNul, kWinHttpAddReqFlagAdd));
  EXPECT_TRUE(WinHttpCloseHandle(request));
}

}  // namespace
}  // namespace quelvor::platform
