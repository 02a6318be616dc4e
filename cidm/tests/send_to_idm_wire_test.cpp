// The built CIDM.dll against a scripted aria2 RPC interface on 127.0.0.1: what it puts on the
// wire through the system's HTTP client, and what it makes of aria2's answers.
#include <winsock2.h>  // before any other Windows header; it brings windows.h

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "aria2_rpc.h"
#include "gbk_texts.h"
#include "job/hand_off_function.h"
#include "support/scripted_server.h"

namespace quelvor::cidm {
namespace {

using ::quelvor::testing::ScriptedConnection;
using ::quelvor::testing::ScriptedServer;

using testing::kEpisodeGbk;
using testing::kTitleGbk;
constexpr char kAudio[] = "http://127.0.0.1:9/audio/896/0.mp3";
constexpr char kUserAgent[] = "Mozilla/5.0 (Linux; Android 4.3)";

// The library beside the test program, found by its plain exported name.
HandOffFunction library_function() {
  static const HandOffFunction function = []() -> HandOffFunction {
    HMODULE library = LoadLibraryW(L"CIDM.dll");
    if (library == nullptr) return nullptr;
    return reinterpret_cast<HandOffFunction>(
        reinterpret_cast<void*>(GetProcAddress(library, "sendToIdm_xyyx")));
  }();
  return function;
}

// An aria2 that answers every request with `reply` and records the request bodies.
class ScriptedAria2 {
 public:
  explicit ScriptedAria2(std::string reply)
      : reply_(std::move(reply)), server_([this](ScriptedConnection& connection, int) {
          connection.read_request();
          connection.send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(reply_.size()) + "\r\nConnection: close\r\n\r\n" + reply_);
          connection.close();
        }) {}

  std::string url() const { return server_.url("/jsonrpc"); }
  std::vector<std::string> requests() { return server_.received(); }

 private:
  std::string reply_;
  ScriptedServer server_;
};

int send(const std::string& folder, const std::string& file_name) {
  return library_function()(kAudio, "", "", "", "", "", folder.c_str(), file_name.c_str(),
                            kUserAgent, 0);
}

nlohmann::json request_body(const std::string& request) {
  const std::size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  return nlohmann::json::parse(request.substr(end + 4), nullptr, false);
}

TEST(CidmLibrary, QueuesInTheNamedAria2WithWindowsPaths) {
  ASSERT_NE(library_function(), nullptr);
  ScriptedAria2 aria2(R"({"jsonrpc":"2.0","id":"quelvor","result":"2089b05ecca3d829"})");
  setenv(kRpcVariable, aria2.url().c_str(), 1);
  setenv(kSecretVariable, "s3cret", 1);

  EXPECT_EQ(send("C:\\books\\" + kTitleGbk + "\\", kEpisodeGbk), 0);

  const std::vector<std::string> requests = aria2.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rfind("POST /jsonrpc HTTP/1.1\r\n", 0), 0u) << requests[0];
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  const nlohmann::json body = request_body(requests[0]);
  ASSERT_TRUE(body.is_object()) << requests[0];
  EXPECT_EQ(body["method"], "aria2.addUri");
  const nlohmann::json& params = body["params"];
  ASSERT_EQ(params.size(), 3u);
  EXPECT_EQ(params[0], "token:s3cret");
  EXPECT_EQ(params[1], nlohmann::json::array({kAudio}));
  EXPECT_EQ(params[2]["dir"], "C:\\books\\青山夜雨录嘰");
  EXPECT_EQ(params[2]["out"], "第1集.mp3");
  EXPECT_EQ(params[2]["user-agent"], kUserAgent);
}

TEST(CidmLibrary, ResultsForARefusalAndForRefusedArguments) {
  ASSERT_NE(library_function(), nullptr);
  ScriptedAria2 aria2(
      R"({"jsonrpc":"2.0","id":"quelvor","error":{"code":1,"message":"No URI to download."}})");
  setenv(kRpcVariable, aria2.url().c_str(), 1);
  unsetenv(kSecretVariable);

  EXPECT_EQ(send("C:\\books\\", "1.mp3"), 3);  // aria2's refusal: nothing else is tried
  EXPECT_EQ(send("C:\\books\\..\\..\\Windows\\", "1.mp3"), 1);
  EXPECT_EQ(send("C:\\books\\", "..\\1.mp3"), 1);

  const std::vector<std::string> requests = aria2.requests();
  ASSERT_EQ(requests.size(), 1u);
  const nlohmann::json body = request_body(requests[0]);
  ASSERT_TRUE(body.is_object()) << requests[0];
  EXPECT_EQ(body["params"].size(), 2u);  // no token without a secret
}

// An RPC peer that keeps the answer coming a byte at a time must not hold a hand-off past its
// bound (about 3 s for a named aria2; the whole hand-off at most 10 s).
TEST(CidmLibrary, ATrickleOfAnAnswerDoesNotHoldTheHandOff) {
  ASSERT_NE(library_function(), nullptr);
  using std::chrono::steady_clock;
  ScriptedServer aria2([](ScriptedConnection& connection, int) {
    connection.read_request();
    connection.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
    const auto end = steady_clock::now() + std::chrono::seconds(30);
    while (steady_clock::now() < end) {
      connection.send("{");
      const auto before = steady_clock::now();
      connection.read_some(250);  // at once when the peer has closed
      if (steady_clock::now() - before < std::chrono::milliseconds(200)) return;
    }
  });
  setenv(kRpcVariable, aria2.url("/jsonrpc").c_str(), 1);
  unsetenv(kSecretVariable);

  const auto start = steady_clock::now();
  EXPECT_NE(send("C:\\books\\", "1.mp3"), 0);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(8));
}

}  // namespace
}  // namespace quelvor::cidm
