/*
 * Tests the JSON-RPC request that asks aria2 to queue one download, and the cleaning of a server's
 * error text so that it can be shown. add_uri_request builds an object with "jsonrpc", "method"
 * and "params". params holds the token (only when a secret is given), the one-address list and the
 * options. clean_detail replaces every form in which the secret could come back with "***": as
 * written, JSON-escaped, escaped to ASCII or percent-encoded. It also drops control characters and
 * cuts the result to 200 bytes.
 */
#include "aria2_rpc.h"

#include <gtest/gtest.h>

namespace quelvor::cidm {
namespace {

// Fields in order: address, folder (sent as "dir"), file name (sent as "out") and user agent.
const Download kDownload{"http://h/a.mp3", "/books/青山", "1.mp3", "Mobile UA"};

TEST(CidmAddUriRequest, TokenFirstAndEveryOptionAString) {
  const nlohmann::json request = add_uri_request("f00d", kDownload);
  EXPECT_EQ(request["jsonrpc"], "2.0");
  EXPECT_EQ(request["method"], "aria2.addUri");
  const nlohmann::json& params = request["params"];
  // With a secret there are three params, and "token:" plus the secret comes first, where aria2's
  // RPC looks for it.
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], "token:f00d");
  EXPECT_EQ(params[1], nlohmann::json::array({"http://h/a.mp3"}));
  const nlohmann::json& options = params[2];
  EXPECT_EQ(options["dir"], "/books/青山");
  EXPECT_EQ(options["out"], "1.mp3");
  EXPECT_EQ(options["user-agent"], "Mobile UA");
  EXPECT_EQ(options["continue"], "true");
  EXPECT_EQ(options["follow-torrent"], "false");
  EXPECT_EQ(options["auto-file-renaming"], "false");
  EXPECT_EQ(options["file-allocation"], "none");
  // aria2 takes option values as strings, so even the switches are "true" and "false" rather than
  // JSON booleans.
  for (const auto& [name, value] : options.items()) {
    EXPECT_TRUE(value.is_string()) << name;
  }
}

TEST(CidmAddUriRequest, NoTokenWithoutSecretAndNoAgentWhenEmpty) {
  Download without_agent = kDownload;
  without_agent.user_agent.clear();
  const nlohmann::json request = add_uri_request("", without_agent);
  const nlohmann::json& params = request["params"];
  // With an empty secret no token is sent: the address list moves to index 0 and the options to
  // index 1.
  ASSERT_EQ(params.size(), 2u);
  EXPECT_TRUE(params[0].is_array());
  EXPECT_FALSE(params[1].contains("user-agent"));
}

// A redirect of an http address to ftp: or sftp: goes to an FTP proxy nothing listens on; an ftp:
// address itself goes directly.
TEST(CidmAddUriRequest, FtpProxyThatNothingListensOnForAllButFtpAddresses) {
  struct Case {
    const char* address;
    bool proxy;
  };
  // The scheme is matched without regard to case: "HTTPS" still gets the proxy and "FTP" still
  // goes without one.
  for (const Case& c : {Case{"http://h/a.mp3", true}, Case{"HTTPS://h/a.mp3", true},
                        Case{"ftp://h/a.mp3", false}, Case{"FTP://h/a.mp3", false}}) {
    SCOPED_TRACE(c.address);
    Download download = kDownload;
    download.address = c.address;
    // No secret is given, so index 1 holds the options.
    const nlohmann::json options = add_uri_request("", download)["params"][1];
    if (c.proxy) {
      EXPECT_EQ(options["ftp-proxy"], "http://127.0.0.1:1");
    } else {
      EXPECT_FALSE(options.contains("ftp-proxy"));
    }
  }
}

// Each case gives the configured secret, the text as the server sent it back, and the cleaned text
// expected.
TEST(CidmCleanDetail, NeverShowsTheSecretAndAlwaysEnds) {
  const std::string kQuoted = "q\"u\\o";
  const std::string kControlled =
      "c\x01"
      "t";
  const std::string kWide = "密\"钥";
  struct Case {
    const char* name;
    std::string secret;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"an echoed secret", "f00d", "bad token:f00d", "bad token:***"},
      {"a control character inside the secret", "f00d",
       "token:f0\x01"
       "0d",
       "token:***"},
      {"a control character inside a configured secret", "f0\n0d", "token:f00d", "token:***"},
      {"a secret of stars", "*", "a*b", "a***b"},
      {"a secret the mask holds", "***", "x***y", "x***y"},
      {"controls dropped", "",
       "a\tb\x7F"
       "c",
       "abc"},
      {"cut short", "", std::string(300, 'x'), std::string(200, 'x')},
      // A server that echoes the request's text shows the secret as JSON wrote it.
      {"a quote and a backslash, echoed as they are", kQuoted, "token:q\"u\\o.", "token:***."},
      {"a quote and a backslash, echoed escaped", kQuoted, "token:q\\\"u\\\\o.", "token:***."},
      {"the whole request echoed", kQuoted,
       nlohmann::json{{"params", nlohmann::json::array({"token:" + kQuoted})}}.dump(),
       R"({"params":["token:***"]})"},
      {"a control character, echoed escaped", kControlled,
       nlohmann::json("token:" + kControlled).dump(), R"("token:***")"},
      {"a control character, echoed as it is", kControlled, "token:" + kControlled + ".",
       "token:***."},
      {"a trailing backslash, echoed escaped", "ab\\", R"(token:ab\\,)", "token:***,"},
      {"every non-ASCII character escaped", kWide,
       nlohmann::json("token:" + kWide).dump(-1, ' ', true), R"("token:***")"},
      {"percent-encoded in an address", "a b/\"", "http://h/?t=a%20b%2F%22&x", "http://h/?t=***&x"},
      {"percent-encoded in small letters", "a b/\"", "t=a%20b%2f%22", "t=***"},
  };
  // SCOPED_TRACE names the failing case in the output, since all cases share one loop.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clean_detail(c.text, c.secret), c.want);
  }
}

}  // namespace
}  // namespace quelvor::cidm
