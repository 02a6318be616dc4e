// What visit_web_page makes of a response: status, cookies, redirect target, body and the page
// text in the system's code page, over a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/visit_web_page.h"
#include "http/web_mediator.h"
#include "platform/automation.h"
#include "support/printers.h"
#include "support/scripted_server.h"
#include "support/wine.h"

namespace quelvor {
namespace {

using testing::refused_port;
using testing::ScriptedConnection;
using testing::ScriptedServer;

// "青山" in code page 936 and in UTF-8.
constexpr std::string_view kGbkWords = "\xC7\xE0\xC9\xBD";
constexpr std::string_view kUtf8Words = "\xE9\x9D\x92\xE5\xB1\xB1";

// A response with the given header lines (each ending in CR LF) and body.
std::string response(std::string_view headers, std::string_view body,
                     std::string_view status = "200 OK") {
  // response("", "page") gives "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\npage": the caller's
  // lines come after the length, and one more CR LF ends the head.
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + std::string(headers) + "\r\n" + std::string(body);
}

// Serves `bytes` to every connection.
class Answering {
 public:
  // The lambda copies bytes, so the server's handler keeps its own copy. Each connection reads one
  // request and is sent the same bytes; the int argument is ignored.
  explicit Answering(std::string bytes)
      : server_([bytes](ScriptedConnection& c, int) {
          c.read_request();
          c.send(bytes);
        }) {}
  Text url() const { return Text(server_.url().c_str()); }

 private:
  ScriptedServer server_;
};

// Every call leaves the thread's COM initialisation as it found it.
class ResponseProcessing : public ::testing::Test {
 protected:
  // The count taken before the test must match the count after it, so any call that leaves COM
  // initialised or released more often fails the test that made it.
  void SetUp() override { com_count_ = platform::com_initialization_count(); }
  void TearDown() override { EXPECT_EQ(platform::com_initialization_count(), com_count_); }

 private:
  int com_count_ = 0;
};

TEST_F(ResponseProcessing, CookiesFromTheSetCookieLines) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP differs on the header block it hands over, and so on cookies");
  // Only lines named exactly "Set-Cookie" followed by ": " count; each gives its first item.
  const Answering site(
      response("Set-Cookie: a=1; path=/\r\n"
               "Set-Cookie: b=2\r\n"
               "set-cookie: small=1\r\n"
               "Set-Cookie:noblank=1\r\n"
               "Set-Cookie: c=3 ; path=/; HttpOnly\r\n"
               "X-Set-Cookie: other=1\r\n",
               "page"));
  Text new_cookies, status;
  EXPECT_EQ(visit_web_page(site.url(), {.new_cookies = &new_cookies, .status = &status}),
            Text("page"));
  // The lowercase name, the line without a blank after the colon and the X- prefixed name are all
  // left out; "c=3 ; path=/" yields "c=3", without the blank before the semicolon, and items are
  // joined with "; ".
  EXPECT_EQ(new_cookies, Text("a=1; b=2; c=3"));
  EXPECT_EQ(status, Text("200 OK"));

  // Items are added to what the caller passed in.
  new_cookies = "old=0; ";
  // Nothing is cleared first: the new items come straight after the caller's "old=0; ".
  visit_web_page(site.url(), {.new_cookies = &new_cookies});
  EXPECT_EQ(new_cookies, Text("old=0; a=1; b=2; c=3"));

  // Without Set-Cookie lines an empty text stays empty.
  const Answering plain(response("", "page"));
  new_cookies = "";
  visit_web_page(plain.url(), {.new_cookies = &new_cookies});
  EXPECT_EQ(new_cookies, Text());
}

TEST_F(ResponseProcessing, MergeWithTheCallersCookies) {
  QUELVOR_SKIP_UNDER_WINE(
      "its WinHTTP differs on the header block it hands over, and so on cookies");
  const Answering sets(response("Set-Cookie: a=1; path=/\r\nSet-Cookie: n=2\r\n", "page"));
  const Answering sets_none(response("", "page"));
  struct Case {
    const char* name;
    const Answering& site;
    // nullopt leaves the merge option unset, which the first case shows acts as merging.
    std::optional<bool> auto_merge;
    const char* cookies_after;
    const char* new_cookies_after;
  };
  // When merging, cookies and new_cookies both end up holding the merged text: new items first,
  // then the old items whose names are not among them, so a=0 gives way to a=1. With merging off,
  // cookies is left untouched. With nothing set, new_cookies still receives the caller's cookies.
  const Case cases[] = {
      {"merge by default", sets, std::nullopt, "a=1; n=2; z=9", "a=1; n=2; z=9"},
      {"merge asked for", sets, true, "a=1; n=2; z=9", "a=1; n=2; z=9"},
      {"merge off", sets, false, "a=0; z=9", "a=1; n=2"},
      {"nothing set, still merged", sets_none, std::nullopt, "a=0; z=9", "a=0; z=9"},
  };
  for (const Case& c : cases) {
    Text cookies = "a=0; z=9";
    Text new_cookies;
    visit_web_page(
        c.site.url(),
        {.cookies = &cookies, .new_cookies = &new_cookies, .auto_merge_cookies = c.auto_merge});
    EXPECT_EQ(cookies, Text(c.cookies_after)) << c.name;
    EXPECT_EQ(new_cookies, Text(c.new_cookies_after)) << c.name;
  }
}

// no_redirect makes the 302 body come back as the page, so the Location header can be checked
// without a second request.
TEST_F(ResponseProcessing, RedirectTarget) {
  struct Case {
    const char* name;
    const char* headers;
    const char* location;
  };
  const Case cases[] = {
      {"two lines: the last wins", "Location: /first\r\nLocation: /second\r\n", "/second"},
      {"letter case ignored", "location: /next\r\n", "/next"},
      {"no blank after the colon", "Location:/next\r\n", "caller"},
      {"none", "Content-Type: text/html\r\n", "caller"},
  };
  for (const Case& c : cases) {
    const Answering site(response(c.headers, "moved", "302 Found"));
    // Presetting location to "caller" shows that a response without a usable Location line leaves
    // the caller's value untouched.
    Text location = "caller", status;
    const Text page =
        visit_web_page(site.url(), {.no_redirect = true, .location = &location, .status = &status});
    EXPECT_EQ(page, Text("moved")) << c.name;
    EXPECT_EQ(status, Text("302 Found")) << c.name;
    EXPECT_EQ(location, Text(c.location)) << c.name;
  }
}

TEST_F(ResponseProcessing, PageInTheDeclaredCharacterSet) {
  QUELVOR_SKIP_UNDER_WINE(
      "its Adodb.Stream does not decode pages declared in another character set as Windows does");
  const std::string gbk_page = "<html><p>" + std::string(kGbkWords) + "</p>";
  // 2000 spaces push the declaration past the first 1024 bytes, so no character set is found and
  // the body comes back undecoded.
  const std::string filler(2000, ' ');
  struct Case {
    const char* name;
    std::string body;
    std::string page;  // empty: the body itself
  };
  const Case cases[] = {
      {"none declared", gbk_page, ""},
      {"utf-8 after a quote", "<meta charset=\"utf-8\"><p>" + std::string(kUtf8Words) + "</p>",
       "<meta charset=\"utf-8\"><p>" + std::string(kGbkWords) + "</p>"},
      {"UTF-8 without a quote, in a content attribute",
       "<META http-equiv=Content-Type content=text/html;charset=UTF-8>" + std::string(kUtf8Words),
       "<META http-equiv=Content-Type content=text/html;charset=UTF-8>" + std::string(kGbkWords)},
      {"utf-8 with a byte order mark", "\xEF\xBB\xBF<meta charset=utf-8>" + std::string(kUtf8Words),
       "<meta charset=utf-8>" + std::string(kGbkWords)},
      {"declared beyond the first 1024 bytes",
       filler + "<meta charset=utf-8>" + std::string(kUtf8Words), ""},
      // The two names taken as the system's own code page are compared byte for byte: a byte
      // that is not valid there comes back untouched, while any other spelling is decoded.
      {"gbk, raw", "<meta charset=gbk>\x81", ""},
      {"gb2312, raw", "<meta charset='gb2312'>\x81", ""},
      {"GB2312 goes through the decoder", "<meta charset=GB2312>" + std::string(kGbkWords), ""},
      {"GB2312: a byte without its pair decoded", "<meta charset=GB2312>\x81",
       "<meta charset=GB2312>?"},
      {"unknown set", "<meta charset=x-unheard-of>abc", "<failed>"},
      {"big5 decoded and re-encoded", "<meta charset=big5>\xAB\x43\xA4\xA4",
       "<meta charset=big5>\xC7\xE0\xD6\xD0"},
  };
  for (const Case& c : cases) {
    const Answering site(response("", c.body));
    ByteSet body;
    const Text page = visit_web_page(site.url(), {.body = &body});
    // A page of "<failed>" stands for an empty result when the set is unknown, and an empty page
    // for the body unchanged. The decoded cases also expect the byte order mark to be dropped.
    const std::string want = c.page == "<failed>" ? "" : c.page.empty() ? c.body : c.page;
    EXPECT_EQ(page, Text(want.c_str())) << c.name;
    // Whatever happens to the page, the body output always holds the bytes exactly as they were
    // sent.
    EXPECT_EQ(body, ByteSet(std::string_view(c.body))) << c.name;
  }
}

TEST_F(ResponseProcessing, ZeroByteEndsThePageNotTheBody) {
  QUELVOR_SKIP_UNDER_WINE(
      "its Adodb.Stream does not decode pages declared in another character set as Windows does");
  // The explicit length of 19 keeps the zero byte and "after</p>"; built from the literal alone,
  // the string would stop at the zero.
  const std::string raw("<p>before\0after</p>", 19);
  const Answering site(response("", raw));
  ByteSet body;
  EXPECT_EQ(visit_web_page(site.url(), {.body = &body}), Text("<p>before"));
  EXPECT_EQ(body, ByteSet(std::string_view(raw)));

  // A decoded page ends there as well.
  const std::string utf8 = std::string("<meta charset=utf-8>") + std::string(kUtf8Words) +
                           std::string(1, '\0') + std::string(kUtf8Words);
  const Answering decoded(response("", utf8));
  EXPECT_EQ(visit_web_page(decoded.url()),
            Text(("<meta charset=utf-8>" + std::string(kGbkWords)).c_str()));
}

TEST_F(ResponseProcessing, PendingEventsAtEachHeaderLineAndAfterTheCharacterSet) {
  // The mediator's callback counts each pending-events call made while the response is processed.
  int events = 0;
  SystemWebMediator web([&events] { ++events; });
  const Answering site(response("Set-Cookie: a=1\r\n", "<meta charset=utf-8>x"));
  visit_web_page(web, site.url(), {});
  // Four lines (status, length, cookie, the empty one), the character-set step, the end.
  EXPECT_EQ(events, 6);
}

TEST_F(ResponseProcessing, FailuresLeaveComBalancedAndAssignNothing) {
  // The fixture checks the COM count; a refused connection never reaches the processing.
  Text new_cookies = "caller", location = "caller", status;
  // refused_port gives a port on which the connection is refused, so the request fails before any
  // response exists.
  const Text url = Text(("http://127.0.0.1:" + std::to_string(refused_port()) + "/").c_str());
  EXPECT_EQ(
      visit_web_page(url, {.new_cookies = &new_cookies, .location = &location, .status = &status}),
      Text());
  // Only status is written, with the failure text for 711; both other outputs keep "caller".
  EXPECT_EQ(status, failure_text(711));
  EXPECT_EQ(new_cookies, Text("caller"));
  EXPECT_EQ(location, Text("caller"));
}

TEST_F(ResponseProcessing, BodyThatBreaksOffIsDecodedAsFarAsItCame) {
  QUELVOR_SKIP_UNDER_WINE(
      "its Adodb.Stream does not decode pages declared in another character set as Windows does");
  // The head announces 500 bytes, but the server sends fewer and closes. The page is still decoded
  // from what came, the cookie is still taken, and status receives the failure text for 713.
  ScriptedServer server([](ScriptedConnection& c, int) {
    c.read_request();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 500\r\nSet-Cookie: a=1\r\n\r\n<meta charset=utf-8>" +
           std::string(kUtf8Words));
    c.close();
  });
  Text new_cookies, status;
  const Text page =
      visit_web_page(server.url().c_str(), {.new_cookies = &new_cookies, .status = &status});
  EXPECT_EQ(page, Text(("<meta charset=utf-8>" + std::string(kGbkWords)).c_str()));
  EXPECT_EQ(new_cookies, Text("a=1"));
  EXPECT_EQ(status, failure_text(713));
}

}  // namespace
}  // namespace quelvor
