// The HTTP library stand-in's own rules: address splitting, redirect targets, proxy lists, the
// hosts it connects to by itself, header line editing, the reading of a response head and the
// delimiting of its body, and handle misuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/winhttp_internal.h"
#include "platform/linux/winhttp_io.h"
#include "platform/winhttp.h"
#include "support/body_decoder_kind.h"

namespace quelvor::platform {
namespace {

// Copies each char into one UTF-16 unit; this matches the text's UTF-16 form only for ASCII, which
// is all the callers here pass.
std::u16string widen(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

// A null pointer prints as "<null>" rather than "", so a part the cracker never located cannot
// pass for an empty one; only `length` units are read, so nothing past the part leaks into the
// comparison.
std::string part(const char16_t* at, std::uint32_t length) {
  return at == nullptr ? std::string("<null>") : std::string(at, at + length);
}

// Each good URL is split into scheme number, host, port, path, extra info and user name, and each
// bad URL must be refused.
TEST(WinHttpCrackUrl, Parts) {
  struct Case {
    const char* url;
    // 1 for http and 2 for https, as the cases below show.
    int scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
    const char* extra;
    const char* user;
  };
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
    // Every part to be checked gets a nonzero length before the call, so that the call reports
    // where it is; the result is then read back as a pointer and a length.
    parts.scheme_length = parts.host_name_length = parts.url_path_length = parts.extra_info_length =
        parts.user_name_length = kWinHttpLengthToNul;
    // A URL length of 0 reads up to the NUL, unlike the call at 146.
    ASSERT_TRUE(WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) << c.url;
    EXPECT_EQ(parts.scheme_number, c.scheme) << c.url;
    EXPECT_EQ(part(parts.host_name, parts.host_name_length), c.host) << c.url;
    EXPECT_EQ(parts.port, c.port) << c.url;
    EXPECT_EQ(part(parts.url_path, parts.url_path_length), c.path) << c.url;
    EXPECT_EQ(part(parts.extra_info, parts.extra_info_length), c.extra) << c.url;
    EXPECT_EQ(part(parts.user_name, parts.user_name_length), c.user) << c.url;
  }
  // These are refused: no scheme, a scheme other than http(s), a single slash, an empty host, port
  // 0, a port above 65535, a port with letters, an unclosed or trailed bracket, and a leading
  // blank.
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
  // The base is plain http on port 8080, so a relative location resolves against the directory
  // /a/b/ and keeps that host and port.
  const winhttp::Address base{false, "h", 8080, "/a/b/c?q=1"};
  struct Case {
    const char* location;
    std::optional<std::string> want;  // scheme://host:port target
  };
  // "?r=2" replaces only the query, while blanks around the text and any fragment are dropped. A
  // "//" reference keeps the base's scheme, and an absolute URL without a port gets its scheme's
  // default. Non-ASCII bytes and blanks are percent-encoded (é as %C3%A9, the blank as %20). An
  // empty or fragment-only location gives no target at all.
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
    // The port is always printed, so a default one shows as :80 or :443 in the expected text.
    EXPECT_EQ(std::string(to->secure ? "https://" : "http://") + to->host + ":" +
                  std::to_string(to->port) + to->target,
              *c.want)
        << c.location;
  }
}

TEST(ProxyList, EntriesAndSchemes) {
  const auto list = winhttp::parse_proxy_list("http=a:1; https=b:2;c  ftp=d:4 http://e");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[2].host, "c");
  EXPECT_EQ((*list)[2].port, 80);
  // An insecure request takes the http= entry and a secure one the https= entry.
  EXPECT_EQ(winhttp::proxy_for(*list, false)->host, "a");
  EXPECT_EQ(winhttp::proxy_for(*list, true)->host, "b");

  const auto http_only = winhttp::parse_proxy_list("http=10.0.0.1:8080");
  ASSERT_TRUE(http_only);
  // No entry is named for https, so a secure request gets nullptr.
  EXPECT_EQ(winhttp::proxy_for(*http_only, true), nullptr);  // https goes direct
  ASSERT_NE(winhttp::proxy_for(*http_only, false), nullptr);
  EXPECT_EQ(winhttp::proxy_for(*http_only, false)->port, 8080);

  // This list is refused: empty or separator-only text, a port that is missing, zero or not a
  // number, a socks scheme, a host with two colons, and a list whose only entry is ftp and is
  // therefore dropped.
  for (const char* bad : {"", " ; ", "h:x", "h:0", "h:", "socks://h:1", "a b:1:2", "ftp=h:1"}) {
    EXPECT_FALSE(winhttp::parse_proxy_list(bad)) << bad;
  }
}

// The hosts this library connects to by itself: addresses in numbers. Names, and anything else,
// are left to curl to resolve.
TEST(NumericAddress, OnlyAddressesInNumbers) {
  struct Case {
    const char* host;
    int family;  // AF_UNSPEC: not an address in numbers
  };
  // IPv6 counts only inside brackets, and IPv4 only as four decimal parts within range with
  // nothing around them; names are never taken, even "localhost".
  const Case cases[] = {
      {"127.0.0.1", AF_INET},    {"[::1]", AF_INET6},        {"[2001:db8::7]", AF_INET6},
      {"localhost", AF_UNSPEC},  {"example.com", AF_UNSPEC}, {"1.2.3", AF_UNSPEC},
      {"256.1.1.1", AF_UNSPEC},  {"::1", AF_UNSPEC},         {"[127.0.0.1]", AF_UNSPEC},
      {"127.0.0.1 ", AF_UNSPEC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const std::optional<winhttp::SocketAddress> a = winhttp::numeric_address(c.host, 8080);
    ASSERT_EQ(a.has_value(), c.family != AF_UNSPEC);
    if (!a) continue;
    EXPECT_EQ(a->storage.ss_family, c.family);
    // The storage is read as sockaddr_in or sockaddr_in6 according to the expected family; the
    // port is stored in network order, hence the ntohs.
    const in_port_t port = c.family == AF_INET
                               ? reinterpret_cast<const sockaddr_in&>(a->storage).sin_port
                               : reinterpret_cast<const sockaddr_in6&>(a->storage).sin6_port;
    EXPECT_EQ(ntohs(port), 8080);
  }
}

TEST(HeaderList, ReplaceAddAndRemove) {
  // With both flags a line replaces any line of the same name, or is added when there is none.
  const std::uint32_t both = kWinHttpAddReqFlagAdd | kWinHttpAddReqFlagReplace;
  winhttp::HeaderList list;
  list.append("Connection", "Keep-Alive");
  // Trace: A:1 and B:2 are added. "a: 3" replaces A in place, since names match in any case and
  // the new spelling is kept. "connection: close" replaces the first line in place, and the empty
  // line is skipped. "C: \t" has a blank value and only removes, and there is no C to remove.
  ASSERT_TRUE(list.add("A: 1\r\nB:2\r\na: 3\r\nconnection: close\r\n\r\nC: \t", both));
  // Removing B leaves the two replaced lines in their original order.
  ASSERT_TRUE(list.add("B:", both));  // an empty value removes the line
  std::vector<std::string> lines;
  for (const auto& h : list.lines()) lines.push_back(h.name + ": " + h.value);
  EXPECT_EQ(lines, (std::vector<std::string>{"connection: close", "a: 3"}));

  // Without the replace flag a second "a" line is appended beside the first.
  ASSERT_TRUE(list.add("a: 4", kWinHttpAddReqFlagAdd));  // adding alone keeps both
  EXPECT_EQ(list.lines().size(), 3u);

  // A bad line anywhere leaves the list as it was.
  for (const char* bad :
       {"X: 1\r\nno colon", " Folded: x", "Bad Name: x", ": x", "X: a\nb", "X: a\rb", "X(1): y"}) {
    // The first text starts with the good line "X: 1", yet nothing is added: the check covers the
    // whole block before the list changes. The others fail on a leading blank, a blank or '(' in
    // the name, an empty name, or a bare LF or CR inside a value.
    EXPECT_FALSE(list.add(bad, both)) << bad;
    EXPECT_EQ(list.lines().size(), 3u) << bad;
  }
}

TEST(ResponseHead, ReadAsHttp11Asks) {
  using namespace std::string_literals;
  // `block` is the head as rewritten: each line ends in CRLF, a single space follows the version,
  // a NUL or bare CR becomes a blank, and folds are joined.
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> block;  // nullopt: not a response that can be read
    int status;
    std::vector<std::string> headers;  // "name=value"
  };
  // In "plain" the value's outer blanks and the blank before the colon are trimmed from the parsed
  // header, while the block keeps them as sent.
  const Case cases[] = {
      {"plain",
       "HTTP/1.1 200 OK\r\nA: 1\r\nB :  two words \r\n\r\nbody",
       "HTTP/1.1 200 OK\r\nA: 1\r\nB :  two words \r\n\r\n",
       200,
       {"A=1", "B=two words"}},
      {"bare line feeds",
       "HTTP/1.0 404 Not Found\nA: 1\n\n",
       "HTTP/1.0 404 Not Found\r\nA: 1\r\n\r\n",
       404,
       {"A=1"}},
      {"no reason", "HTTP/1.1 204\r\n\r\n", "HTTP/1.1 204\r\n\r\n", 204, {}},
      {"a line without a colon is kept",
       "HTTP/1.1 200 OK\r\nodd\r\n\r\n",
       "HTTP/1.1 200 OK\r\nodd\r\n\r\n",
       200,
       {}},
      // Blanks around the code: the code always begins at byte 10 of the block.
      {"blanks around the code", "HTTP/1.1  \t200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n", 200, {}},
      {"tab before the reason", "HTTP/1.1\t200\tOK\r\n\r\n", "HTTP/1.1 200\tOK\r\n\r\n", 200, {}},
      {"other version", "HTTP/2 200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"version 2.0", "HTTP/2.0 200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"two-digit minor version", "HTTP/1.10 200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"minor version not a digit", "HTTP/1.x 200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"protocol name in small letters", "http/1.1 200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"no blank before the code", "HTTP/1.1200 OK\r\n\r\n", std::nullopt, 0, {}},
      {"two-digit code", "HTTP/1.1 20 OK\r\n\r\n", std::nullopt, 0, {}},
      {"four-digit code", "HTTP/1.1 2000 OK\r\n\r\n", std::nullopt, 0, {}},
      {"no code", "HTTP/1.1 OK\r\n\r\n", std::nullopt, 0, {}},
      {"version alone", "HTTP/1.1\r\n\r\n", std::nullopt, 0, {}},
      {"not HTTP", "HELLO\r\n\r\n", std::nullopt, 0, {}},
      // A folded line continues the one before, with one blank for the fold.
      {"folded lines",
       "HTTP/1.1 200 OK\r\nX-A: a \t\r\n \t b\r\n\tc\r\nY: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: a b c\r\nY: 1\r\n\r\n",
       200,
       {"X-A=a b c", "Y=1"}},
      {"folded header of its own look",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: a Transfer-Encoding: chunked\r\n\r\n",
       200,
       {"Content-Length=5", "X-A=a Transfer-Encoding: chunked"}},
      {"folded line after the status line",
       "HTTP/1.1 200 OK\r\n X-A: a\r\n\r\n",
       std::nullopt,
       0,
       {}},
      // A NUL or a bare CR is a blank, and hides nothing after it.
      {"zero byte",
       "HTTP/1.1 200 OK\r\nX-A: a\0b\r\nSet-Cookie: c=1\r\n\r\n"s,
       "HTTP/1.1 200 OK\r\nX-A: a b\r\nSet-Cookie: c=1\r\n\r\n",
       200,
       {"X-A=a b", "Set-Cookie=c=1"}},
      {"zero byte in the reason",
       "HTTP/1.1 200 O\0K\r\n\r\n"s,
       "HTTP/1.1 200 O K\r\n\r\n",
       200,
       {}},
      {"bare CR",
       "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nY: 1\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-A: a b\r\nY: 1\r\n\r\n",
       200,
       {"X-A=a b", "Y=1"}},
      {"too long",
       "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x') + "\r\n\r\n",
       std::nullopt,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    winhttp::ResponseHead head;
    // The result is nullopt when the head is refused, 0 when more bytes are needed, or otherwise
    // the count of bytes up to and including the empty line, with the body left unread.
    const auto used = winhttp::parse_response_head(c.bytes, head);
    if (!c.block) {
      EXPECT_EQ(used, std::nullopt);
      continue;
    }
    // The expected count runs through the first empty line. For "HTTP/1.1 204\r\n\r\n", "\n\r\n"
    // is found at 13, which gives 16; heads with bare line feeds have no "\n\r\n", so "\n\n" is
    // used instead.
    const std::size_t length = c.bytes.find("\n\r\n") != std::string::npos
                                   ? c.bytes.find("\n\r\n") + 3
                                   : c.bytes.find("\n\n") + 2;
    ASSERT_EQ(used, length);
    EXPECT_EQ(head.block, *c.block);
    EXPECT_EQ(head.status, c.status);
    std::vector<std::string> headers;
    for (const auto& h : head.headers) headers.push_back(h.name + "=" + h.value);
    EXPECT_EQ(headers, c.headers);
    // Every part of a readable head asks for more bytes.
    for (std::size_t k = 0; k < length; ++k) {
      winhttp::ResponseHead partial;
      // Any cut short of the full head yields 0 and is never refused, even a cut such as "HTTP/1.1
      // 20" that looks like a two-digit code, or the empty text at k = 0.
      ASSERT_EQ(winhttp::parse_response_head(std::string_view(c.bytes).substr(0, k), partial), 0u)
          << k;
    }
  }
  // Without its end, a head is awaited up to its limit; a start that is not HTTP/1 is refused.
  winhttp::ResponseHead head;
  // An unfinished head of about 60000 bytes is still awaited, while the finished 70000-byte head
  // of "too long" is refused: the limit lies between the two.
  EXPECT_EQ(winhttp::parse_response_head("HTTP/1.1 200 OK\r\nX: " + std::string(60000, 'x'), head),
            0u);
  // Unlike a cut-short HTTP/1.1 head, a start that can no longer become HTTP/1 is refused at once.
  EXPECT_EQ(winhttp::parse_response_head("HTTP/2", head), std::nullopt);
}

TEST(BodyFraming, LengthsAndCodings) {
  using winhttp::Framing;
  struct Case {
    const char* head;  // without the empty line
    const char* method;
    std::optional<winhttp::BodyFraming> framing;  // nullopt: the end of the body cannot be known
  };
  // Leading zeros are accepted and UINT64_MAX fits; one more than that overflows and is refused,
  // as are a sign and a trailing comma.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5", "GET", {{Framing::kLength, 5}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 007", "GET", {{Framing::kLength, 7}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0", "GET", {{Framing::kLength, 0}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615",
       "GET",
       {{Framing::kLength, UINT64_MAX}}},
      {"HTTP/1.1 200 OK", "GET", {{Framing::kUntilClose, 0}}},
      // The same length more than once, in lines or in a list, is that length.
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 5", "GET", {{Framing::kLength, 5}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 5", "GET", {{Framing::kLength, 5}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5 ,5,\t5", "GET", {{Framing::kLength, 5}}},
      // Lengths that differ, or one that is no number, leave the end unknown.
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5, 3", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5, 6", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: five", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5 5", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length:", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5,", "GET", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616", "GET", std::nullopt},
      // Transfer-Encoding overrides any length; a last coding other than chunked runs to the close.
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5",
       "GET",
       {{Framing::kChunked, 0}}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: x",
       "GET",
       {{Framing::kChunked, 0}}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\nContent-Length: 5",
       "GET",
       {{Framing::kUntilClose, 0}}},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip",
       "GET",
       {{Framing::kUntilClose, 0}}},
      // No body whatever the lines say.
      {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5", "HEAD", {{Framing::kNone, 0}}},
      {"HTTP/1.1 204 No Content\r\nContent-Length: x", "GET", {{Framing::kNone, 0}}},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 5", "GET", {{Framing::kNone, 0}}},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5", "CONNECT", {{Framing::kNone, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.head);
    winhttp::ResponseHead head;
    // value_or(0) turns both a refusal and a request for more bytes into a failure, so each case
    // head must be read in full.
    ASSERT_TRUE(winhttp::parse_response_head(std::string(c.head) + "\r\n\r\n", head).value_or(0));
    // The method matters as well as the head: a HEAD or CONNECT request, like status 204 or 304,
    // gets kNone whatever the header lines say.
    const auto framing = winhttp::body_framing(head, c.method);
    ASSERT_EQ(framing.has_value(), c.framing.has_value());
    if (!framing) continue;
    EXPECT_EQ(framing->framing, c.framing->framing);
    EXPECT_EQ(framing->length, c.framing->length);
  }
}

using Kind = winhttp::BodyDecoder::Kind;

using quelvor::testing::kind_name;

struct Decoded {
  std::string body;
  // A string literal, so EXPECT_STREQ compares it with the case's expectation.
  const char* last = "";  // how the bytes ended: "end", "broken", or "more" when they ran out
};

// Feeds the pieces one by one as the decoder asks for more, then the close when `close` is set;
// takes at most `take` of the bytes answered ready at a time.
Decoded decode(winhttp::BodyFraming framing, const std::vector<std::string_view>& pieces,
               bool close, std::size_t take) {
  winhttp::BodyDecoder decoder(framing);
  std::string held;
  std::size_t fed = 0;
  bool closed = false;
  Decoded out;
  for (;;) {
    // The decoder sees only the bytes held so far and whether the peer has closed. Each step says
    // how many framing bytes to drop from the front (`skip`), what came next (`kind`) and, for
    // body, how many bytes are ready at the front.
    const winhttp::BodyDecoder::Step step = decoder.next(held, closed);
    // This check comes before erase so that a skip beyond the held bytes is reported and not
    // silently clamped.
    if (step.skip > held.size()) {
      ADD_FAILURE() << "skips " << step.skip << " of " << held.size() << " bytes";
      return out;
    }
    held.erase(0, step.skip);
    if (step.kind == Kind::kBody) {
      // A body step must offer at least one byte and no more than is held, or the loop could spin
      // or read past the data.
      if (step.ready == 0 || step.ready > held.size()) {
        ADD_FAILURE() << step.ready << " of " << held.size() << " bytes ready";
        return out;
      }
      // Taking fewer bytes than offered mimics a caller with a small buffer; taken(n) tells the
      // decoder how many bytes were used so that the rest are offered again.
      const std::size_t n = std::min(step.ready, take);
      out.body.append(held, 0, n);
      held.erase(0, n);
      decoder.taken(n);
      continue;
    }
    // A request for more is met first with the next piece; once the pieces run out, the close is
    // shown only when the case has one. The decoder therefore sees every byte before the close.
    if (step.kind == Kind::kMore && !closed) {
      if (fed < pieces.size()) {
        held += pieces[fed++];
        continue;
      }
      if (close) {
        closed = true;
        continue;
      }
    }
    // Any other step ends the run: "end" or "broken" as the decoder chose, or "more" when the
    // bytes ran out with the peer still open; "more" after the close is an error.
    EXPECT_FALSE(step.kind == Kind::kMore && closed) << "asks for more after the close";
    out.last = kind_name(step.kind);
    return out;
  }
}

// Splits `bytes` into consecutive views of `size` bytes, the last possibly shorter, so "abcde"
// with size 2 gives "ab", "cd" and "e". The views point into `bytes`, which must outlive them.
std::vector<std::string_view> pieces_of(std::string_view bytes, std::size_t size) {
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < bytes.size(); at += size) pieces.push_back(bytes.substr(at, size));
  return pieces;
}

TEST(BodyDecoder, BodiesInEveryPiecing) {
  using winhttp::Framing;
  const winhttp::BodyFraming chunked{Framing::kChunked, 0};
  std::string long_trailer = "0\r\n";
  // Seventeen lines of 4005 bytes give a trailer of 68085 bytes after the last chunk, which the
  // "trailer too long" case expects to break.
  for (int i = 0; i < 17; ++i) long_trailer += "X: " + std::string(4000, 'y') + "\r\n";
  long_trailer += "\r\n";
  struct Case {
    const char* name;
    winhttp::BodyFraming framing;
    std::string bytes;
    bool close;  // the peer closes after the bytes
    std::string body;
    const char* last;
  };
  // "helloXYZ" stops after five bytes and leaves XYZ unread. In the extension case the chunks are
  // "hello", " " and the ten digits, and "after" lies past the trailer. "chunk longer than
  // announced" takes "fi", then finds "rst part" where a line end must follow.
  const Case cases[] = {
      {"length", {Framing::kLength, 5}, "helloXYZ", false, "hello", "end"},
      {"length cut short", {Framing::kLength, 5}, "hel", true, "hel", "broken"},
      {"length still coming", {Framing::kLength, 5}, "hel", false, "hel", "more"},
      {"length zero", {Framing::kLength, 0}, "XYZ", false, "", "end"},
      {"no body", {Framing::kNone, 0}, "XYZ", true, "", "end"},
      {"to the close", {Framing::kUntilClose, 0}, "abc", true, "abc", "end"},
      {"to the close, still open", {Framing::kUntilClose, 0}, "abc", false, "abc", "more"},
      {"nothing before the close", {Framing::kUntilClose, 0}, "", true, "", "end"},
      {"chunks with extension, blanks and trailer", chunked,
       "5;ext=1\r\nhello\r\n1 \r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\nafter", false,
       "hello 0123456789", "end"},
      {"chunks with bare line feeds", chunked, "5\nhello\n0\n\n", false, "hello", "end"},
      // The last chunk has come: a close in its trailer cuts off nothing of the body.
      {"close after the last chunk", chunked, "5\r\nhello\r\n0\r\n", true, "hello", "end"},
      {"close within the trailer", chunked, "5\r\nhello\r\n0\r\nX-T: 1\r\nX-U", true, "hello",
       "end"},
      {"last chunk, still open", chunked, "5\r\nhello\r\n0\r\n", false, "hello", "more"},
      {"close within the last chunk's line", chunked, "5\r\nhello\r\n0", true, "hello", "broken"},
      {"close within a chunk", chunked, "a\r\nfirst part\r\n20\r\nabc", true, "first partabc",
       "broken"},
      {"close before the line end of a chunk", chunked, "5\r\nhello", true, "hello", "broken"},
      {"no final chunk", chunked, "a\r\nfirst part\r\n", true, "first part", "broken"},
      {"chunk longer than announced", chunked, "2\r\nfirst part\r\n0\r\n\r\n", false, "fi",
       "broken"},
      {"bad chunk size", chunked, "a\r\nfirst part\r\nzz\r\n", false, "first part", "broken"},
      {"empty chunk size", chunked, "\r\n0\r\n\r\n", false, "", "broken"},
      // After the digits only blanks and ";" extensions: anything else is no chunk size.
      {"junk after a chunk size", chunked, "5x\r\nhello\r\n0\r\n\r\n", false, "", "broken"},
      {"junk after blanks", chunked, "5 x\r\nhello\r\n0\r\n\r\n", false, "", "broken"},
      {"junk after the last chunk's size", chunked, "5\r\nhello\r\n0x\r\n\r\n", false, "hello",
       "broken"},
      {"chunk size beyond 64 bits", chunked, "10000000000000000\r\n", false, "", "broken"},
      {"chunk-size line too long", chunked, "1;" + std::string(5000, 'x') + "\r\nA\r\n0\r\n\r\n",
       false, "", "broken"},
      {"trailer too long", chunked, long_trailer, false, "", "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto expect = [&c](const Decoded& got, const std::string& how) {
      EXPECT_EQ(got.body, c.body) << how;
      EXPECT_STREQ(got.last, c.last) << how;
    };
    // SIZE_MAX takes every ready byte at once.
    expect(decode(c.framing, {c.bytes}, c.close, SIZE_MAX), "at once");
    expect(decode(c.framing, {c.bytes}, c.close, 1), "taken a byte at a time");
    expect(decode(c.framing, pieces_of(c.bytes, 1), c.close, SIZE_MAX), "a byte at a time");
    // Only the two long-line cases exceed 200 bytes; cutting them at every position would decode
    // tens of thousands of times.
    if (c.bytes.size() > 200) continue;
    const std::string_view bytes = c.bytes;
    // Every two-piece split, including an empty first or last piece, must give the same body and
    // ending as the input fed whole.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
      expect(decode(c.framing, {bytes.substr(0, cut), bytes.substr(cut)}, c.close, SIZE_MAX),
             "cut at " + std::to_string(cut));
    }
  }
}

TEST(WinHttpHandles, MisuseIsRefused) {
  EXPECT_FALSE(WinHttpCloseHandle(nullptr));
  int not_a_handle = 0;
  // The address of an int was never returned by this library, and closing it is refused.
  EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<WinHttpHandle>(&not_a_handle)));

  WinHttpHandle session = WinHttpOpen(nullptr, kWinHttpAccessTypeNoProxy, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // "bad host" contains a blank and is not a valid host name, so no connection handle is made.
  EXPECT_EQ(WinHttpConnect(session, u"bad host", 80, 0), nullptr);
  // No request is ever sent in this test, so nothing needs to listen on port 1.
  WinHttpHandle connection = WinHttpConnect(session, u"127.0.0.1", 1, 0);
  ASSERT_NE(connection, nullptr);
  // A request needs a connection, and a method that is a token.
  EXPECT_EQ(WinHttpOpenRequest(session, u"GET", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(WinHttpOpenRequest(connection, u"G T", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  WinHttpHandle request =
      WinHttpOpenRequest(connection, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);

  // Timeouts are refused on a connection handle, and -2 is refused as a value.
  EXPECT_FALSE(WinHttpSetTimeouts(connection, 1, 1, 1, 1));
  EXPECT_FALSE(WinHttpSetTimeouts(request, -2, 1, 1, 1));
  // Scheme 2 and target 7 are values the call rejects.
  EXPECT_FALSE(WinHttpSetCredentials(request, kWinHttpAuthTargetServer, 2, u"u", u"p", nullptr));
  EXPECT_FALSE(WinHttpSetCredentials(request, 7, kWinHttpAuthSchemeBasic, u"u", u"p", nullptr));
  const std::uint32_t unknown = 0x100;
  // Bit 0x100 is not a feature the option accepts, and option 12345 is unknown.
  EXPECT_FALSE(WinHttpSetOption(request, kWinHttpOptionDisableFeature, &unknown, 4));
  EXPECT_FALSE(WinHttpSetOption(request, 12345, &unknown, 4));

  std::uint32_t size = 0;
  std::uint32_t available = 0;
  // Receiving, checking available data and reading headers all require a request that has been
  // sent first.
  EXPECT_FALSE(WinHttpReceiveResponse(request, nullptr));  // nothing sent yet
  EXPECT_FALSE(WinHttpQueryDataAvailable(request, &available));
  EXPECT_FALSE(
      WinHttpQueryHeaders(request, kWinHttpQueryRawHeadersCrlf, nullptr, nullptr, &size, nullptr));
  // Two optional bytes against a total of 3 would leave one byte for a later write.
  EXPECT_FALSE(WinHttpSendRequest(request, nullptr, 0, "ab", 2, 3, 0));  // no later writes

  // Closing the parents first leaves the request usable and closable.
  EXPECT_TRUE(WinHttpCloseHandle(session));
  EXPECT_TRUE(WinHttpCloseHandle(connection));
  // The connection is already closed, so a second close fails.
  EXPECT_FALSE(WinHttpCloseHandle(connection));
  // The request still takes header lines after both its parents are closed.
  EXPECT_TRUE(
      WinHttpAddRequestHeaders(request, u"X: 1", kWinHttpLengthToNul, kWinHttpAddReqFlagAdd));
  EXPECT_TRUE(WinHttpCloseHandle(request));
}

}  // namespace
}  // namespace quelvor::platform
