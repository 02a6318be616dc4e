#include "aria2_rpc.h"

#include <gtest/gtest.h>

namespace quelvor::cidm {
namespace {

const Download kDownload{"http://h/a.mp3", "/books/青山", "1.mp3", "Mobile UA"};

TEST(CidmAddUriRequest, TokenFirstAndEveryOptionAString) {
  const nlohmann::json request = add_uri_request("f00d", kDownload);
  EXPECT_EQ(request["jsonrpc"], "2.0");
  EXPECT_EQ(request["method"], "aria2.addUri");
  const nlohmann::json& params = request["params"];
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], "token:f00d");
  EXPECT_EQ(params[1], nlohmann::json::array({"http://h/a.mp3"}));
  const nlohmann::json& options = params[2];
  EXPECT_EQ(options["dir"], "/books/青山");
  EXPECT_EQ(options["out"], "1.mp3");
  EXPECT_EQ(options["user-agent"], "Mobile UA");
  EXPECT_EQ(options["continue"], "true");
  EXPECT_EQ(options["follow-torrent"], "false");
  for (const auto& [name, value] : options.items()) {
    EXPECT_TRUE(value.is_string()) << name;
  }
}

TEST(CidmAddUriRequest, NoTokenWithoutSecretAndNoAgentWhenEmpty) {
  Download without_agent = kDownload;
  without_agent.user_agent.clear();
  const nlohmann::json request = add_uri_request("", without_agent);
  const nlohmann::json& params = request["params"];
  ASSERT_EQ(params.size(), 2u);
  EXPECT_TRUE(params[0].is_array());
  EXPECT_FALSE(params[1].contains("user-agent"));
}

}  // namespace
}  // namespace quelvor::cidm
