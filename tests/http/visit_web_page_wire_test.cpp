// visit_web_page seen from the other end of the connection: a scripted server on 127.0.0.1
// records the exact request bytes and answers with the bytes a test chooses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http/visit_web_page.h"
#include "support/printers.h"
#include "support/scripted_server.h"
#include "support/wine.h"

namespace quelvor {
namespace {

using testing::refused_port;
using testing::ScriptedConnection;
using testing::ScriptedServer;
using Clock = std::chrono::steady_clock;

// These lines have no CRLF, because they are compared against the lines header_lines splits out.
constexpr const char* kUserAgent =
    "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; WOW64; Trident/5.0)";
constexpr const char* kAccept = "Accept: text/html, application/xhtml+xml, */*";
constexpr const char* kEncoding = "Accept-Encoding: gbk, GB2312";
constexpr const char* kLanguage = "Accept-Language: zh-cn";
constexpr const char* kCache = "Cache-Control: no-cache";

// Builds the status line, a Content-Length equal to the body size, the extra headers (each must
// end in CRLF), a blank line and the body. response("ok") gives "HTTP/1.1 200
// OK\r\nContent-Length: 2\r\n\r\nok".
std::string response(std::string_view body, std::string_view status = "200 OK",
                     std::string_view headers = "") {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// The bytes are captured by value, so the script no longer depends on the argument. The connection
// index is ignored, so every connection gets the same answer.
ScriptedServer::Script answer(std::string bytes) {
  return [bytes](ScriptedConnection& c, int) {
    c.read_request();
    c.send(bytes);
  };
}

// Without a CRLF, find returns npos and the whole request is returned.
std::string request_line(const std::string& request) {
  return request.substr(0, request.find("\r\n"));
}

// The header lines of a request, without the request line.
std::vector<std::string> header_lines(const std::string& request) {
  // Skips the request line, then collects lines until the empty line that ends the head. "GET /
  // HTTP/1.1\r\nA: 1\r\n\r\n" gives {"A: 1"}.
  std::vector<std::string> lines;
  std::size_t at = request.find("\r\n") + 2;
  for (;;) {
    const std::size_t end = request.find("\r\n", at);
    if (end == std::string::npos || end == at) break;
    lines.push_back(request.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Everything after the first blank line, which is the request body as sent.
std::string body_of(const std::string& request) {
  return request.substr(request.find("\r\n\r\n") + 4);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Out-parameters holding values of the caller's, to see what a call assigns.
struct OutParameters {
  // Each out-parameter starts with a distinct caller value, so any assignment is visible.
  Text new_cookies = "caller-new";
  Text response_headers = "caller-headers";
  Text location = "caller-location";
  Text status = "caller-status";
  ByteSet body{0xCA, 0x11};

  // Only the out-parameter pointers are set; the other fields the caller put in a are kept. This
  // object must outlive the call that uses the returned arguments.
  VisitArguments arguments(VisitArguments a = {}) {
    a.new_cookies = &new_cookies;
    a.response_headers = &response_headers;
    a.location = &location;
    a.status = &status;
    a.body = &body;
    return a;
  }
  // Status is left out on purpose, because failures assign it while every other out-parameter must
  // stay untouched.
  void expect_untouched_but_status() const {
    EXPECT_EQ(new_cookies, Text("caller-new"));
    EXPECT_EQ(response_headers, Text("caller-headers"));
    EXPECT_EQ(location, Text("caller-location"));
    EXPECT_EQ(body, (ByteSet{0xCA, 0x11}));
  }
};

// The exact bytes on the wire: the library's Connection line first, the composed defaults, Host
// with the server port last, and the fragment removed from the request target.
TEST(WireRequest, OnlyUrlSendsTheDefaultLinesInOrder) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP sends \"Connection: Keep-Alive\" last instead of first");
  ScriptedServer server(answer(response("<p>hi</p>", "200 OK", "Server: scripted\r\n")));
  Text status, response_headers;
  ByteSet body;
  const Text page =
      visit_web_page(server.url("/book/1.html?x=1#part").c_str(),
                     {.response_headers = &response_headers, .status = &status, .body = &body});
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0],
            "GET /book/1.html?x=1 HTTP/1.1\r\n"
            "Connection: Keep-Alive\r\n" +
                std::string(kUserAgent) + "\r\n" + kAccept + "\r\n" + kEncoding + "\r\n" +
                kLanguage + "\r\n" + kCache +
                "\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  EXPECT_EQ(page, Text("<p>hi</p>"));
  EXPECT_EQ(status, Text("200 OK"));
  EXPECT_EQ(response_headers,
            Text("HTTP/1.1 200 OK\r\nContent-Length: 9\r\nServer: scripted\r\n\r\n"));
  EXPECT_EQ(body, ByteSet(std::string_view("<p>hi</p>")));
}

TEST(WireRequest, HeaderLinesAfterComposition) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP sends \"Connection: Keep-Alive\" last instead of first");
  // The composed lines go out in order; a later line replaces an earlier one of the same name in
  // its place; Content-Length and Host are the library's own.
  struct Case {
    const char* request_headers;
    int method;
    const char* post_data;
    Text* cookies;
    std::vector<std::string> lines;  // between Connection and Host
  };
  // Both texts outlive the table rows that point at them.
  Text some_cookies = "a=1";
  Text empty_cookies;
  // "User-Agent:X" matches no probe, so the later default replaces it in its slot. For
  // "CONTENT-TYPE", the form line takes the caller's slot. A GET with data gets Content-Length: 3.
  // In the last row, the empty-valued line and the caller's Content-Length vanish and "X-Two:  2 "
  // is trimmed.
  const Case cases[] = {
      {"user-agent: X", 0, "", nullptr, {"user-agent: X", kAccept, kEncoding, kLanguage, kCache}},
      {"User-Agent:X", 0, "", nullptr, {kUserAgent, kAccept, kEncoding, kLanguage, kCache}},
      {"X-Accept: 1", 0, "", nullptr, {"X-Accept: 1", kUserAgent, kEncoding, kLanguage, kCache}},
      {"content-type: text/xml",
       1,
       "<a/>",
       nullptr,
       {"Content-Type: text/xml", kUserAgent, kAccept, kEncoding, kLanguage, kCache,
        "Content-Length: 4"}},
      {"CONTENT-TYPE: text/xml",
       1,
       "",
       nullptr,
       {"Content-Type: application/x-www-form-urlencoded", kUserAgent, kAccept, kEncoding,
        kLanguage, kCache, "Content-Length: 0"}},
      {"",
       0,
       "a=1",
       nullptr,
       {kUserAgent, kAccept, kEncoding, kLanguage, kCache, "Content-Length: 3"}},
      {"Cookie: b=2",
       0,
       "",
       &some_cookies,
       {"Cookie: b=2", kUserAgent, kAccept, kEncoding, kLanguage, kCache}},
      {"",
       0,
       "",
       &some_cookies,
       {kUserAgent, kAccept, kEncoding, kLanguage, kCache, "Cookie: a=1"}},
      {"", 0, "", &empty_cookies, {kUserAgent, kAccept, kEncoding, kLanguage, kCache}},
      {"X-Empty:\r\nContent-Length: 99\r\nX-Two:  2 ",
       0,
       "",
       nullptr,
       {"X-Two: 2", kUserAgent, kAccept, kEncoding, kLanguage, kCache}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(answer(response("ok")));
    Text status;
    visit_web_page(server.url().c_str(), {.method = c.method,
                                          .post_data = c.post_data,
                                          .cookies = c.cookies,
                                          .request_headers = c.request_headers,
                                          .status = &status});
    EXPECT_EQ(status, Text("200 OK")) << c.request_headers;
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // Connection first and Host last frame the composed lines in every case.
    std::vector<std::string> want = {"Connection: Keep-Alive"};
    want.insert(want.end(), c.lines.begin(), c.lines.end());
    want.push_back("Host: 127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(header_lines(received[0]), want) << c.request_headers;
    // The body goes out whatever the method, so GET with post data carries "a=1".
    EXPECT_EQ(body_of(received[0]), c.post_data);
  }
}

// Values 8, -1 and 1000 fall back to GET on the wire too; HEAD and CONNECT end with an empty page
// despite the 200 status.
TEST(WireRequest, MethodTableAndOutOfRange) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP answers no response to some methods of the table");
  const std::pair<int, const char*> cases[] = {
      {0, "GET"},   {1, "POST"},    {2, "HEAD"}, {3, "PUT"},  {4, "OPTIONS"}, {5, "DELETE"},
      {6, "TRACE"}, {7, "CONNECT"}, {8, "GET"},  {-1, "GET"}, {1000, "GET"},
  };
  for (const auto& [method, verb] : cases) {
    ScriptedServer server(answer(response("hello")));
    Text status = "caller";
    const Text page =
        visit_web_page(server.url("/m").c_str(), {.method = method, .status = &status});
    EXPECT_EQ(request_line(server.received().at(0)), std::string(verb) + " /m HTTP/1.1");
    EXPECT_EQ(status, Text("200 OK")) << method;
    // A HEAD response, and a 2xx to CONNECT, carry no body whatever their length line says.
    const bool bodiless = method == 2 || method == 7;
    EXPECT_EQ(page, Text(bodiless ? "" : "hello")) << method;
  }
}

// An empty path becomes "/", a query without a path is dropped, and the fragment is removed.
// Blanks and bytes outside ASCII come out percent-escaped in both the path and the query.
TEST(WireRequest, TargetForms) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "/"},
      {"?q=1", "/"},  // a query straight after the host goes with the missing path
      {"/a b/\xD6\xD0?k=\xCE\xC4", "/a%20b/%E4%B8%AD?k=%E6%96%87"},
      {"/x?y#frag", "/x?y"},
  };
  for (const auto& [tail, target] : cases) {
    ScriptedServer server(answer(response("")));
    Text status;
    // The tail is appended straight to the origin, so it can start with '?' or be empty.
    visit_web_page((server.origin() + tail).c_str(), {.status = &status});
    EXPECT_EQ(status, Text("200 OK")) << tail;
    EXPECT_EQ(request_line(server.received().at(0)), "GET " + target + " HTTP/1.1");
  }
}

// Each call makes a connection of its own and closes it before it returns, even when the server
// offers to keep it: to an address in numbers and to a host given by name alike.
TEST(WireRequest, EachCallHasAConnectionOfItsOwn) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP keeps a kept-alive connection beyond the session that made it, where the "
      "Linux layer promises a connection per call");
  // Three calls per host, so a connection reused between calls would show as fewer received
  // requests or fewer closes.
  constexpr int kCalls = 3;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    // Each script run that sees the caller close its connection adds one.
    std::atomic<int> closed_by_caller{0};
    ScriptedServer server([&closed_by_caller](ScriptedConnection& c, int) {
      c.read_request();
      c.send(response("page", "200 OK", "Connection: keep-alive\r\n"));
      // Bytes sent after the caller's close fail at the second at the latest.
      if (c.trickle("", ' ', 10, 3000)) ++closed_by_caller;
    });
    const std::string url = "http://" + std::string(host) + ":" + std::to_string(server.port());
    for (int call = 0; call < kCalls; ++call) {
      Text status;
      EXPECT_EQ(visit_web_page(url.c_str(), {.status = &status}), Text("page"));
      EXPECT_EQ(status, Text("200 OK"));
    }
    const std::vector<std::string> received = server.received();
    EXPECT_EQ(received.size(), static_cast<std::size_t>(kCalls));
    // Every call closed its own connection, though each response offered keep-alive.
    EXPECT_EQ(closed_by_caller.load(), kCalls);
    for (const std::string& request : received) EXPECT_EQ(request_line(request), "GET / HTTP/1.1");
  }
}

// Each row is sent and then the connection closes. The page is the body up to the first zero byte,
// and the handed header block is the final response's, with CRLF line ends.
TEST(WireResponse, BodyFramingAndHeaderBlock) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP differs on bodies without a length, on interim (1xx) responses and on the "
      "header block it hands over");
  struct Case {
    const char* name;
    std::string bytes;  // sent, then the connection is closed
    std::string body;
    std::string headers;
    const char* status;
  };
  // Chunked row: sizes 5, 1 (with a trailing blank) and hex A give "hello", " " and 10 digits; the
  // trailer is left out of the header block. A 204 has no body despite Content-Length 3. Interim
  // 100 responses are dropped.
  const Case cases[] = {
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5;ext=1\r\nhello\r\n1 \r\n \r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
       "hello 0123456789", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "200 OK"},
      {"until close", "HTTP/1.0 200 OK\r\nX: y\r\n\r\nto the end", "to the end",
       "HTTP/1.0 200 OK\r\nX: y\r\n\r\n", "200 OK"},
      {"bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nab", "ab",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "200 OK"},
      {"interim response", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\n\r\nnew", "new",
       "HTTP/1.1 201 Created\r\n\r\n", "201 Created"},
      {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", "",
       "HTTP/1.1 204 No Content\r\nContent-Length: 3\r\n\r\n", "204 No Content"},
      {"error page", response("gone", "404 Not Found"), "gone",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\n", "404 Not Found"},
      {"code page 936 header", "HTTP/1.1 200 OK\r\nX-Name: \xD6\xD0\xCE\xC4\r\n\r\n", "",
       "HTTP/1.1 200 OK\r\nX-Name: \xD6\xD0\xCE\xC4\r\n\r\n", "200 OK"},
      {"zero byte", response(std::string("ab\0cd", 5)), std::string("ab\0cd", 5),
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "200 OK"},
      // The bytes as sent: no content coding is undone.
      {"content coding", response("\x1F\x8B\x08\x01", "200 OK", "Content-Encoding: gzip\r\n"),
       "\x1F\x8B\x08\x01", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Encoding: gzip\r\n\r\n",
       "200 OK"},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&c](ScriptedConnection& conn, int) {
      conn.read_request();
      conn.send(c.bytes);
      conn.close();
    });
    OutParameters out;
    // Default arguments plus the out-parameters, so every assignment can be checked.
    const Text page = visit_web_page(server.url().c_str(), out.arguments());
    EXPECT_EQ(out.body, ByteSet(std::string_view(c.body))) << c.name;
    // Text::up_to_zero cuts the expected page at the first zero byte, as the page itself is cut.
    EXPECT_EQ(page, Text::up_to_zero(c.body)) << c.name;
    EXPECT_EQ(out.response_headers, Text(c.headers.c_str())) << c.name;
    EXPECT_EQ(out.status, Text(c.status)) << c.name;
  }
}

// What HTTP/1.1 asks a client to refuse or to mend. The server keeps the connection open unless
// the row says it closes, so that a body wrongly read to the close waits for the time-out.
TEST(WireResponse, RefusedOrMendedAsHttp11Asks) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP reads status lines, lengths and folded lines as they come, where HTTP/1.1 "
      "refuses or mends them");
  using namespace std::string_literals;
  // When a row refuses the response, status is 712, the page is empty and the headers keep the
  // caller's value. Mended rows keep their responses with folded lines joined by a blank and zero
  // bytes or bare CRs turned into blanks.
  struct Case {
    const char* name;
    std::string bytes;
    bool close;
    Text status;
    std::string body;
    const char* headers;  // "caller-headers" when they are not assigned
  };
  const Text refused = failure_text(712);
  // Conflicting, negative, non-numeric, empty and beyond-64-bit lengths are refused; a repeated
  // equal length is accepted. A folded line makes "Transfer-Encoding: chunked" part of X-A's
  // value, so the body stays length-framed. Version 2 and a lower-case protocol name are refused;
  // extra blanks before the code are reduced to one.
  const Case cases[] = {
      {"lengths that differ",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 5\r\n\r\nhello", false, refused, "",
       "caller-headers"},
      {"list of lengths that differ", "HTTP/1.1 200 OK\r\nContent-Length: 5, 3\r\n\r\nhello", false,
       refused, "", "caller-headers"},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nhello", false, refused, "",
       "caller-headers"},
      {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello", false,
       refused, "", "caller-headers"},
      {"empty length", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\nhello", false, refused, "",
       "caller-headers"},
      {"length beyond 64 bits",
       "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nhello", false, refused, "",
       "caller-headers"},
      {"one length twice", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\nhello",
       false, "200 OK", "hello",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n"},
      {"one length as a list", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\nhello", false,
       "200 OK", "hello", "HTTP/1.1 200 OK\r\nContent-Length: 5, 5\r\n\r\n"},
      {"folded line",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n\r\nhello",
       false, "200 OK", "hello",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A: a Transfer-Encoding: chunked\r\n\r\n"},
      {"folded line after the status line",
       "HTTP/1.1 200 OK\r\n Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false, refused,
       "", "caller-headers"},
      {"zero byte in a line",
       "HTTP/1.1 200 OK\r\nX-A: a\0b\r\n"s +
           "Set-Cookie: c=1\r\nLocation: /next\r\nContent-Length: 2\r\n\r\nok",
       false, "200 OK", "ok",
       "HTTP/1.1 200 OK\r\nX-A: a b\r\nSet-Cookie: c=1\r\nLocation: /next\r\nContent-Length: "
       "2\r\n\r\n"},
      {"bare CR in a line", "HTTP/1.1 200 OK\r\nX-A: a\rb\r\nContent-Length: 2\r\n\r\nok", false,
       "200 OK", "ok", "HTTP/1.1 200 OK\r\nX-A: a b\r\nContent-Length: 2\r\n\r\n"},
      {"version 2", "HTTP/2 200 OK\r\nContent-Length: 2\r\n\r\nok", false, refused, "",
       "caller-headers"},
      {"protocol name in small letters", "http/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       refused, "", "caller-headers"},
      {"blanks before the code", "HTTP/1.1   200 OK\r\nContent-Length: 2\r\n\r\nok", false,
       "200 OK", "ok", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"},
      {"close after the last chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n", true, "200 OK",
       "hello", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server([&c](ScriptedConnection& conn, int) {
      conn.read_request();
      conn.send(c.bytes);
      // Only the last row closes, showing that a final chunk without its closing CRLF still
      // completes the body.
      if (c.close) conn.close();
    });
    OutParameters out;
    // With a one-second time-out, a body wrongly read until the connection closes would fail
    // instead of passing.
    const Text page = visit_web_page(server.url().c_str(), out.arguments({.timeout_seconds = 1}));
    EXPECT_EQ(out.status, c.status);
    EXPECT_EQ(page, Text(c.body.c_str()));
    EXPECT_EQ(out.response_headers, Text(c.headers));
  }
}

// 5 << 20 is 5,242,880 bytes, more than any single read, delivered once with Content-Length and
// once until close.
TEST(WireResponse, LargeBodiesArriveWhole) {
  // Bigger than any one read, with and without an announced length.
  std::string body(5 << 20, '\0');
  // (i × 7) % 26 cycles through the letters: 'a', 'h', 'o', … It never yields a zero byte, so the
  // page must equal the whole body.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
  for (const bool announced : {true, false}) {
    ScriptedServer server([&body, announced](ScriptedConnection& c, int) {
      c.read_request();
      c.send(announced ? response(body) : "HTTP/1.1 200 OK\r\n\r\n" + body);
      c.close();
    });
    Text status;
    const Text page = visit_web_page(server.url().c_str(), {.status = &status});
    EXPECT_EQ(status, Text("200 OK")) << announced;
    EXPECT_TRUE(page.bytes() == body) << announced;
  }
}

// The server accepts only requests carrying the exact Authorization line it checks for; otherwise
// it answers 401 with a page.
TEST(WireResponse, BasicCredentialsAtTheServer) {
  const auto server_script = [](ScriptedConnection& c, int) {
    const std::string request = c.read_request();
    if (request.find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n") != std::string::npos) {
      c.send(response("welcome"));
    } else {
      c.send(response("who?", "401 Unauthorized", "WWW-Authenticate: Basic realm=\"r\"\r\n"));
    }
  };
  {
    ScriptedServer server(server_script);
    Text status;
    // The positional form, all eighteen parameters in call order.
    const Text page =
        visit_web_page(server.url().c_str(), 0, {}, nullptr, nullptr, {}, nullptr, false, "user",
                       "pass", {}, {}, {}, 0, nullptr, &status, nullptr, std::nullopt);
    EXPECT_EQ(page, Text("welcome"));
    EXPECT_EQ(status, Text("200 OK"));
  }
  {
    ScriptedServer server(server_script);
    Text status;
    // A user name without a password sets no credentials, so no Authorization line is sent; the
    // 401 page and its status are the result, not a failure.
    const Text page =
        visit_web_page(server.url().c_str(), {.user_name = "user", .status = &status});
    EXPECT_EQ(page, Text("who?"));
    EXPECT_EQ(status, Text("401 Unauthorized"));
    EXPECT_EQ(server.received().at(0).find("Authorization"), std::string::npos);
  }
}

// "two?a=1" is resolved against /dir/one. The second hop names the same port under another host
// name, so credentials and the caller's cookies go only to the first two requests. Only the final
// response's headers are assigned.
TEST(WireRedirect, ChainIsFollowedAndCredentialsStayWithTheirHost) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP fails on redirects");
  // The port is known only after the server exists. The script reads origin by reference at
  // connection 1, after it has been set.
  std::string origin;
  ScriptedServer server([&origin](ScriptedConnection& c, int index) {
    c.read_request();
    if (index == 0) c.send(response("moved", "302 Found", "Location: two?a=1\r\n"));
    if (index == 1) {
      c.send(response("", "301 Moved Permanently",
                      "Location: http://localhost:" + origin + "/three\r\n"));
    }
    if (index == 2) c.send(response("done", "200 OK", "X-Final: yes\r\n"));
  });
  origin = std::to_string(server.port());
  Text cookies = "a=1";
  OutParameters out;
  const Text page =
      visit_web_page(server.url("/dir/one").c_str(),
                     out.arguments({.cookies = &cookies, .user_name = "user", .password = "pass"}));
  EXPECT_EQ(page, Text("done"));
  EXPECT_EQ(out.status, Text("200 OK"));
  EXPECT_EQ(out.response_headers,
            Text("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Final: yes\r\n\r\n"));

  const auto received = server.received();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(request_line(received[1]), "GET /dir/two?a=1 HTTP/1.1");
  EXPECT_EQ(request_line(received[2]), "GET /three HTTP/1.1");
  for (std::size_t i : {0u, 1u}) {
    EXPECT_NE(received[i].find("\r\nAuthorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    EXPECT_NE(received[i].find("\r\nCookie: a=1\r\n"), std::string::npos);
  }
  // Another host gets neither the credentials nor the caller's cookies.
  EXPECT_EQ(received[2].find("Authorization"), std::string::npos);
  EXPECT_EQ(received[2].find("Cookie"), std::string::npos);
  EXPECT_NE(received[2].find("\r\nHost: localhost:" + origin + "\r\n"), std::string::npos);
}

// The redirect is not followed when no_redirect is set, when Location has a scheme other than
// http, or when Location is missing. The 302 page itself is then the result.
TEST(WireRedirect, NotFollowed) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP fails on redirects it does not follow");
  struct Case {
    const char* location;
    bool no_redirect;
  };
  const Case cases[] = {{"/next", true}, {"ftp://127.0.0.1/file", false}, {"", false}};
  for (const Case& c : cases) {
    ScriptedServer server(answer(
        response("see other", "302 Found",
                 c.location[0] ? "Location: " + std::string(c.location) + "\r\n" : std::string())));
    OutParameters out;
    const Text page =
        visit_web_page(server.url().c_str(), out.arguments({.no_redirect = c.no_redirect}));
    EXPECT_EQ(page, Text("see other")) << c.location;
    EXPECT_EQ(out.status, Text("302 Found")) << c.location;
    EXPECT_EQ(server.received().size(), 1u) << c.location;
  }
}

// A POST answered with 302 or 303 becomes a GET without a body; 307 repeats the POST with its
// body.
TEST(WireRedirect, MethodAndBodyAfterRedirect) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP fails on redirects");
  const std::pair<const char*, const char*> cases[] = {
      {"302 Found", "GET"}, {"303 See Other", "GET"}, {"307 Temporary Redirect", "POST"}};
  for (const auto& [status_line, method] : cases) {
    // The init-capture copies the binding, because a structured binding cannot be captured by name
    // before C++20.
    ScriptedServer server([status_line = status_line](ScriptedConnection& c, int index) {
      c.read_request();
      c.send(index == 0 ? response("", status_line, "Location: /next\r\n") : response("ok"));
    });
    const Text page = visit_web_page(server.url().c_str(), {.method = 1, .post_data = "k=v"});
    EXPECT_EQ(page, Text("ok"));
    const auto received = server.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(request_line(received[1]), std::string(method) + " /next HTTP/1.1");
    EXPECT_EQ(body_of(received[1]), std::string(method) == "POST" ? "k=v" : "");
  }
}

TEST(WireRedirect, EndlessRedirectsAreNoResponse) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP fails on redirects");
  ScriptedServer server(answer(response("", "302 Found", "Location: /again\r\n")));
  OutParameters out;
  EXPECT_TRUE(visit_web_page(server.url().c_str(), out.arguments()).empty());
  EXPECT_EQ(out.status, failure_text(712));
  out.expect_untouched_but_status();
  // Eleven requests: the first plus ten followed redirects; the next Location ends the call as if
  // there were no response.
  EXPECT_EQ(server.received().size(), 11u);  // the request and ten redirects followed
}

// With an http address, the request goes to the proxy in absolute form, with Proxy-Authorization
// and the target's Host. The .invalid name is never resolved by the caller.
TEST(WireProxy, HttpAddressThroughTheProxy) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP does not go through a named proxy as Windows does");
  ScriptedServer proxy(answer(response("via proxy")));
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  Text status;
  const Text page =
      visit_web_page("http://example.invalid:8081/p?q=1", {.proxy = proxy_address.c_str(),
                                                           .proxy_user_name = "pu",
                                                           .proxy_password = "pp",
                                                           .status = &status});
  EXPECT_EQ(page, Text("via proxy"));
  const std::string request = proxy.received().at(0);
  EXPECT_EQ(request_line(request), "GET http://example.invalid:8081/p?q=1 HTTP/1.1");
  EXPECT_NE(request.find("\r\nProxy-Authorization: Basic cHU6cHA=\r\n"), std::string::npos);
  EXPECT_NE(request.find("\r\nHost: example.invalid:8081\r\n"), std::string::npos);
}

// For https, the proxy first gets a CONNECT to port 443; its 403 answer ends the call with 711,
// since no request was sent.
TEST(WireProxy, HttpsAddressTunnelsThroughTheProxy) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP sends the request's own lines with a proxy CONNECT and starts TLS before the "
      "proxy answers");
  ScriptedServer proxy(answer("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
  const std::string proxy_address = "127.0.0.1:" + std::to_string(proxy.port());
  OutParameters out;
  visit_web_page("https://example.invalid/x", out.arguments({.proxy = proxy_address.c_str(),
                                                             .proxy_user_name = "pu",
                                                             .proxy_password = "pp"}));
  // Status 711 is the only assignment checked here.
  EXPECT_EQ(out.status, failure_text(711));
  // Nothing of the tunnel's own beyond what a CONNECT needs.
  EXPECT_EQ(proxy.received().at(0),
            "CONNECT example.invalid:443 HTTP/1.1\r\nHost: example.invalid:443\r\n"
            "Proxy-Authorization: Basic cHU6cHA=\r\n\r\n");
}

// Proxy variables pointing at a port that refuses connections must be ignored, so the page still
// arrives directly.
TEST(WireProxy, NoProxyFromTheEnvironment) {
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(refused_port());
  const char* const names[] = {"http_proxy", "HTTP_PROXY", "ALL_PROXY", "all_proxy"};
  for (const char* name : names) setenv(name, nowhere.c_str(), 1);
  ScriptedServer server(answer(response("direct")));
  const Text page = visit_web_page(server.url().c_str());
  // The variables are removed before the expectations run, so a failed check does not leave them
  // set for later tests.
  for (const char* name : names) unsetenv(name);
  EXPECT_EQ(page, Text("direct"));
}

// Each row fails before any byte reaches the server. Bad scheme, host, port or a missing URL gives
// 701; a host with a blank or quote gives 703; a malformed proxy gives 702; a colon in a user name
// gives 707; a malformed header line gives 710.
TEST(WireFailure, RejectedBeforeAnythingIsSent) {
  ScriptedServer server(answer(response("unexpected")));
  const std::string base = server.origin();
  struct Case {
    std::string url;
    VisitArguments arguments;
    int number;
  };
  const Case cases[] = {
      {"", {}, 701},
      {"127.0.0.1/x", {}, 701},
      {"ftp://127.0.0.1/", {}, 701},
      {"http:///x", {}, 701},
      {"http://127.0.0.1:0/", {}, 701},
      {"http://127.0.0.1:70000/", {}, 701},
      {"http://127.0.0.1:8o/", {}, 701},
      {"http://a b/", {}, 703},
      {"http://a\"b/", {}, 703},
      {base, {.proxy = "127.0.0.1:port"}, 702},
      {base, {.proxy = "http://"}, 702},
      {base, {.user_name = "a:b", .password = "p"}, 707},
      {base, {.proxy = "127.0.0.1:1", .proxy_user_name = "a:b", .proxy_password = "p"}, 707},
      {base, {.request_headers = "no colon here"}, 710},
      {base, {.request_headers = "Bad Name: x"}, 710},
      {base, {.request_headers = "X-A: 1\r\n: empty name"}, 710},
  };
  for (const Case& c : cases) {
    OutParameters out;
    EXPECT_TRUE(visit_web_page(c.url.c_str(), out.arguments(c.arguments)).empty()) << c.url;
    EXPECT_EQ(out.status, failure_text(c.number)) << c.url;
    out.expect_untouched_but_status();
  }
  // One server serves every row, so an empty log proves none of them sent anything.
  EXPECT_TRUE(server.received().empty());
}

// A refused connection and a failed TLS handshake both report 711 and assign nothing else.
TEST(WireFailure, CannotConnectOrHandshake) {
  {
    OutParameters out;
    const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/";
    EXPECT_TRUE(visit_web_page(url.c_str(), out.arguments()).empty());
    EXPECT_EQ(out.status, failure_text(711));
    out.expect_untouched_but_status();
  }
  {
    // A plain HTTP peer answers the TLS client's greeting.
    ScriptedServer server([](ScriptedConnection& c, int) {
      // read_some is used because the peer receives a TLS greeting, not an HTTP request.
      c.read_some();
      c.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
      c.close();
    });
    OutParameters out;
    const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_TRUE(visit_web_page(url.c_str(), out.arguments()).empty());
    EXPECT_EQ(out.status, failure_text(711));
    out.expect_untouched_but_status();
  }
}

// These rows give 712 and no other assignment: no answer, no status line, a bad status line, a
// head beyond 70000 bytes without an end, a head cut off, or only interim responses.
TEST(WireFailure, NoUsableResponse) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP takes a header block that never ends or is cut off as a response");
  const std::pair<const char*, std::string> cases[] = {
      {"closed without answer", ""},
      {"not HTTP", "HELLO THERE\r\n\r\n"},
      {"bad status line", "HTTP/1.1 OK\r\n\r\n"},
      {"header block without end", "HTTP/1.1 200 OK\r\n" + std::string(70000, 'x')},
      {"headers cut off", "HTTP/1.1 200 OK\r\nContent-Le"},
      {"interim responses only",
       [] {
         // Forty interim responses and then the close, with no final response.
         std::string interim;
         for (int i = 0; i < 40; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
         return interim;
       }()},
  };
  for (const auto& [name, bytes] : cases) {
    ScriptedServer server([bytes = bytes](ScriptedConnection& c, int) {
      c.read_request();
      c.send(bytes);
      c.close();
    });
    OutParameters out;
    EXPECT_TRUE(visit_web_page(server.url().c_str(), out.arguments()).empty()) << name;
    EXPECT_EQ(out.status, failure_text(712)) << name;
    out.expect_untouched_but_status();
  }
}

// The head arrives whole, then the body breaks off. In "chunk cut off", 0x20 announces 32 bytes
// but only "abc" arrives. In "chunk longer than announced", only "fi" fits size 2. Lengths of four
// billion and beyond 32 bits are not refused; they simply break off.
TEST(WireFailure, BodyBreaksOff) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP differs on bodies that break off");
  struct Case {
    const char* name;
    std::string bytes;  // sent, then the connection is closed
    std::string received;
  };
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part",
       "first part"},
      {"chunk cut off", chunked + "a\r\nfirst part\r\n20\r\nabc", "first partabc"},
      {"broken chunk size", chunked + "a\r\nfirst part\r\nzz\r\n", "first part"},
      {"chunk longer than announced", chunked + "2\r\nfirst part\r\n0\r\n\r\n", "fi"},
      {"no final chunk", chunked + "a\r\nfirst part\r\n", "first part"},
      {"huge announced length", "HTTP/1.1 200 OK\r\nContent-Length: 4000000000\r\n\r\nfirst part",
       "first part"},
      {"length beyond 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nfirst part",
       "first part"},
  };
  for (const Case& c : cases) {
    ScriptedServer server([&c](ScriptedConnection& conn, int) {
      conn.read_request();
      conn.send(c.bytes);
      conn.close();
    });
    OutParameters out;
    const Text page = visit_web_page(server.url().c_str(), out.arguments());
    // What arrived is processed; the status tells it is not the whole body.
    EXPECT_EQ(page, Text(c.received.c_str())) << c.name;
    EXPECT_EQ(out.body, ByteSet(std::string_view(c.received))) << c.name;
    EXPECT_EQ(out.status, failure_text(713)) << c.name;
    // The expected headers are the sent bytes up to and including the first blank line.
    EXPECT_EQ(out.response_headers, Text(c.bytes.substr(0, c.bytes.find("\r\n\r\n") + 4).c_str()))
        << c.name;
  }
}

// Each phase has its own time-out of timeout_seconds.
TEST(WireTimeouts, SilentPeers) {
  QUELVOR_SKIP_UNDER_WINE("its WinHTTP differs on time-outs");
  struct Case {
    const char* name;
    bool secure;
    ScriptedServer::Script script;
    int number;
  };
  // A silent server after the request gives 712, a silent server during the TLS handshake gives
  // 711, and a body that stops gives 713 with its first part kept.
  const Case cases[] = {
      {"no response", false,
       [](ScriptedConnection& c, int) {
         c.read_request();
         c.wait_for_close();
       },
       712},
      {"no handshake", true,
       [](ScriptedConnection& c, int) {
         c.read_some();
         c.wait_for_close();
       },
       711},
      {"body stalls", false,
       [](ScriptedConnection& c, int) {
         c.read_request();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
         c.wait_for_close();
       },
       713},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    const std::string url = std::string(c.secure ? "https" : "http") +
                            "://127.0.0.1:" + std::to_string(server.port()) + "/";
    Text status;
    const auto start = Clock::now();
    const Text page = visit_web_page(url.c_str(), {.timeout_seconds = 1, .status = &status});
    const double elapsed = seconds_since(start);
    EXPECT_EQ(status, failure_text(c.number)) << c.name;
    EXPECT_EQ(page, Text(c.number == 713 ? "first part" : "")) << c.name;
    // At least about one second proves the one-second time-out, not an earlier failure, ended the
    // call.
    EXPECT_GE(elapsed, 0.9) << c.name;
    EXPECT_LT(elapsed, 5.0) << c.name;  // the 30-second default would be far beyond
  }
}

// A peer that sends a byte now and then holds a request no longer than its bound, three times
// its phase time-out; without the bound the request would last as long as the peer went on.
// Sends `at_once`, then trickles `trickled` and "a" after it, a byte every 250 ms without end:
// the request must end while the peer still trickles, with failure `number`.
void expect_trickle_cut_by_the_request_bound(const std::string& at_once,
                                             const std::string& trickled, int number) {
  // Set when the trickle ran its full 30 seconds without the caller closing.
  bool server_gave_up = false;
  ScriptedServer server([&](ScriptedConnection& conn, int) {
    conn.read_request();
    conn.send(at_once);
    // A false result from trickle means it ran to its limit without a send failing.
    server_gave_up = !conn.trickle(trickled, 'a', 250, 30000);
  });
  OutParameters out;
  // With one second per phase, the bound is three seconds, well below the 30 seconds the peer
  // keeps trickling.
  const Text page = visit_web_page(server.url().c_str(), out.arguments({.timeout_seconds = 1}));
  server.stop();
  EXPECT_FALSE(server_gave_up) << "the request lasted as long as the peer trickled";
  EXPECT_EQ(out.status, failure_text(number));
  // When the head never completes, only status is assigned. When the body trickles, the headers
  // equal the sent head and the page holds only the trickled 'a' bytes.
  if (number == 712) {
    out.expect_untouched_but_status();
  } else {
    EXPECT_EQ(out.response_headers, Text(at_once.c_str()));
    EXPECT_FALSE(page.empty());
    EXPECT_EQ(page.bytes().find_first_not_of('a'), std::string::npos);
  }
}

TEST(WireTimeouts, TricklingHeadMeetsTheRequestBound) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP bounds the wait for a response head only per read, not as a whole");
  // The head is never finished, but every byte arrives within the per-phase time-out, so only the
  // bound on the whole request ends it.
  expect_trickle_cut_by_the_request_bound("", "HTTP/1.1 200 OK\r\nX-Slow: ", 712);
}

TEST(WireTimeouts, TricklingBodyMeetsTheRequestBound) {
  // An unbounded body with no length, read until close, delivered a byte every 250 ms.
  expect_trickle_cut_by_the_request_bound("HTTP/1.1 200 OK\r\n\r\n", "", 713);
}

TEST(WireTimeouts, ConnectionNeverAccepted) {
  // The listener never accepts, so the connect phase hits its one-second time-out and reports 711.
  testing::FullListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";
  OutParameters out;
  const auto start = Clock::now();
  EXPECT_TRUE(visit_web_page(url.c_str(), out.arguments({.timeout_seconds = 1})).empty());
  const double elapsed = seconds_since(start);
  EXPECT_EQ(out.status, failure_text(711));
  out.expect_untouched_but_status();
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 5.0);
}

TEST(WireTimeouts, PeerThatStopsReading) {
  // The peer reads nothing for 1.5 seconds. The 32 MiB post blocks while being sent, so the send
  // phase times out with 711.
  ScriptedServer server([](ScriptedConnection& c, int) { c.pause(1500); });
  const std::string post(32 << 20, 'p');  // more than the connection's buffers hold
  Text status;
  const auto start = Clock::now();
  visit_web_page(server.url().c_str(),
                 {.method = 1, .post_data = post.c_str(), .timeout_seconds = 1, .status = &status});
  EXPECT_EQ(status, failure_text(711));
  EXPECT_LT(seconds_since(start), 5.0);
}

// Six gaps of 300 ms add up to 1.8 seconds, more than the one-second time-out but under the
// three-second bound. Each wait is under a second, so the body completes.
TEST(WireTimeouts, SlowSteadyBodyIsNotCut) {
  ScriptedServer server([](ScriptedConnection& c, int) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n");
    for (char piece : std::string("abcdef")) {
      c.pause(300);
      c.send(std::string(1, piece));
    }
  });
  Text status;
  const Text page = visit_web_page(server.url().c_str(), {.timeout_seconds = 1, .status = &status});
  EXPECT_EQ(status, Text("200 OK"));
  EXPECT_EQ(page, Text("abcdef"));
}

}  // namespace
}  // namespace quelvor
