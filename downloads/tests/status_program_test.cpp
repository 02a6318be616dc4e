// The built quelvor-downloads against real parts: episodes handed to the built CIDM.so, which
// starts its own aria2 in a temporary state folder, a local file server that answers 404 for a
// missing file, and an aria2 named by the environment holding a thousand episodes.
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>

#include "aria2_rpc.h"
#include "aria2_status.h"
#include "built_library.h"
#include "detached_process.h"
#include "gbk_texts.h"
#include "job/hand_off_function.h"
#include "own_daemon.h"
#include "queue.h"
#include "test_support.h"

namespace quelvor::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cidm::testing::ChildProcess;
using cidm::testing::ScopedVariable;
using cidm::testing::TempFolder;

using cidm::testing::library_function;

struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

// Runs the built program with the test's environment and collects its standard output.
ProgramRun run_program(const std::vector<std::string>& arguments) {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> all = {DOWNLOADS_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ProgramRun run;
  if (rc != 0) {
    ::close(out[0]);
    return run;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

class DownloadsProgram : public ::testing::Test {
 protected:
  void TearDown() override {
    // The own daemon is no child of the test: it is found through the state folder.
    const std::string text = cidm::testing::read_file(state() / "aria2.pid");
    if (text.empty()) return;
    const pid_t pid = std::stoi(text);
    if (cidm::process_command_line(pid).find("aria2c") != std::string::npos) {
      cidm::testing::kill_and_wait(pid);
    }
  }

  fs::path state() const { return temp_.path() / "state"; }

  TempFolder temp_;
  ScopedVariable state_variable_{"QUELVOR_ARIA2_STATE", state().string()};
  ScopedVariable rpc_variable_{"QUELVOR_ARIA2_RPC", std::nullopt};
  ScopedVariable secret_variable_{"QUELVOR_ARIA2_SECRET", std::nullopt};
  // The user's own settings file never takes part.
  ScopedVariable config_variable_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
};

TEST_F(DownloadsProgram, StatusShowsTheBookThe404AndTheRefusedHandOff) {
  ASSERT_NE(library_function(), nullptr) << ::dlerror();
  const fs::path served = temp_.path() / "served";
  fs::create_directory(served);
  cidm::testing::write_file(served / "a.mp3", std::string(3000, 'a'));
  ChildProcess server({CIDM_PYTHON, "-B", CIDM_FILE_SERVER, served.string(),
                       (temp_.path() / "requests.log").string()},
                      true);
  const std::string origin = "http://127.0.0.1:" + server.first_line() + "/";
  // As the program passes it: its own folder, "\", the title and "\", in code page 936.
  const std::string folder = temp_.path().string() + "/" + cidm::testing::kShelfGbk + "\\" +
                             cidm::testing::kTitleGbk + "\\";
  const auto send = [&](const std::string& address, const char* name) {
    return library_function()(address.c_str(), "", "", "", "", "", folder.c_str(), name, "", 1);
  };

  // Without any aria2 running, the journal alone, and nothing failed yet.
  const ProgramRun before = run_program({"--status"});
  EXPECT_EQ(before.exit_code, 0) << before.output;
  EXPECT_NE(before.output.find("没有正在运行的 aria2"), std::string::npos) << before.output;
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));

  ASSERT_EQ(send(origin + "a.mp3", "1.mp3"), 0);
  ASSERT_EQ(send(origin + "missing.mp3", "2.mp3"), 0);
  ASSERT_EQ(send("not-an-address", "3.mp3"), 1);

  // Both transfers ended.
  const auto ended = [] {
    const cidm::RpcAnswer answer = cidm::call_own_daemon(
        "aria2.tellStopped", nlohmann::json::array({0, 10, nlohmann::json::array({"status"})}),
        cidm::Deadline(3s));
    return answer.result.is_array() && answer.result.size() == 2;
  };
  ASSERT_TRUE(cidm::testing::wait_until(ended, 30s));

  const ProgramRun run = run_program({"--status"});
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("aria2：程序自带的 aria2，正在运行\n"), std::string::npos)
      << run.output;
  const std::string book_folder = (temp_.path() / "书库" / "青山夜雨录嘰").string();
  EXPECT_NE(
      run.output.find("《青山夜雨录嘰》 已完成 1/3 集，失败 2 集，2.9 KiB / 2.9 KiB，速度 0 B/s，"
                      "文件夹 " +
                      book_folder + "\n"),
      std::string::npos)
      << run.output;
  // aria2's error 3 is the server's 404; its own words follow the program's.
  EXPECT_NE(
      run.output.find("  失败：2.mp3：找不到文件（服务器答 404 或类似）（aria2 错误 3：Resource "
                      "not found）（可重试）\n"),
      std::string::npos)
      << run.output;
  EXPECT_NE(
      run.output.find("  失败：3.mp3：参数被拒绝，未交给 aria2：download not queued: the audio "
                      "address is not an http, https or ftp address（重试无用）\n"),
      std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("1.mp3"), std::string::npos) << "a done episode has no row";
  EXPECT_NE(run.output.find("共 1 本书，3 集，已完成 1 集，失败 2 集\n"), std::string::npos);
}

TEST_F(DownloadsProgram, HelpAndNoDisplay) {
  const ProgramRun help = run_program({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--status"), std::string::npos);
  EXPECT_EQ(run_program({"--window"}).exit_code, 2);
  // Without a display the window gives way to the text of --status, and its exit code.
  const ScopedVariable display("DISPLAY", std::nullopt);
  const ProgramRun status = run_program({"--status"});
  const ProgramRun plain = run_program({});
  EXPECT_EQ(plain.exit_code, status.exit_code);
  EXPECT_EQ(plain.output, status.output);
  EXPECT_NE(plain.output.find("共 "), std::string::npos);
}

// A thousand episodes, with a long signed address each and a folder of Chinese characters, fit
// in one update's answer, which is past the bound the library keeps for its hand-offs; the
// secret goes with each call of the batch.
TEST_F(DownloadsProgram, AThousandEpisodesFitInOneAnswer) {
  constexpr int kEpisodes = 1000;
  const int port = cidm::testing::free_port();
  const std::string secret = "batch-secret-7";
  ChildProcess aria2({CIDM_ARIA2C, "--no-conf=true", "--enable-rpc=true", "--rpc-listen-all=false",
                      "--rpc-listen-port=" + std::to_string(port), "--rpc-secret=" + secret,
                      "--quiet=true", "--dir=" + (temp_.path() / "default").string()},
                     false);
  ASSERT_TRUE(cidm::testing::wait_until([&] { return cidm::testing::port_open(port); }, 5s));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
  const ScopedVariable rpc("QUELVOR_ARIA2_RPC", url);
  const ScopedVariable rpc_secret("QUELVOR_ARIA2_SECRET", secret);

  const std::string folder = temp_.path().string() + "/书库/一部很长很长的有声书的名字第一部";
  nlohmann::json adds = nlohmann::json::array();
  for (int i = 1; i <= kEpisodes; ++i) {
    // Paused: nothing is transferred.
    const std::string address = "http://127.0.0.1:1/books/123456/episodes/" + std::to_string(i) +
                                ".mp3?sign=" + std::string(1000, 'f') + "&expires=1700000000";
    adds.push_back({{"methodName", "aria2.addUri"},
                    {"params", nlohmann::json::array({nlohmann::json::array({address}),
                                                      {{"dir", folder},
                                                       {"out", std::to_string(i) + ".mp3"},
                                                       {"pause", "true"}}})}});
  }
  const cidm::RpcAnswer added =
      cidm::call_method({url, secret}, "system.multicall", nlohmann::json::array({adds}),
                        {2000ms, 10000ms}, cidm::Deadline(10s));
  ASSERT_EQ(added.outcome.verdict, cidm::Verdict::kAccepted) << added.outcome.detail;

  // The library's own bound refuses such an answer.
  const cidm::RpcAnswer bounded = cidm::call_method(
      {url, secret}, "system.multicall", status_calls(), {2000ms, 10000ms}, cidm::Deadline(10s));
  EXPECT_EQ(bounded.outcome.verdict, cidm::Verdict::kUnusable);

  const Aria2Status status = read_aria2_status();
  ASSERT_EQ(status.contact.contact, Contact::kAnswered) << status.contact.problem;
  const std::size_t answer_bytes = status.answer.dump().size();
  std::printf("answer: %zu bytes for %d episodes, %zu per episode\n", answer_bytes, kEpisodes,
              answer_bytes / kEpisodes);
  const Queue queue = queue_from(&status.answer, {});
  EXPECT_TRUE(queue.problems.empty());
  EXPECT_FALSE(queue.lists_full);
  ASSERT_EQ(queue.books.size(), 1u);
  ASSERT_EQ(queue.books[0].episodes.size(), static_cast<std::size_t>(kEpisodes));
  EXPECT_EQ(queue.books[0].episodes.front().file_name, "1.mp3");
  EXPECT_EQ(queue.books[0].episodes.back().file_name, "1000.mp3");
  EXPECT_EQ(queue.books[0].episodes.back().state, EpisodeState::kPaused);

  const ProgramRun run = run_program({"--status"});
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_NE(run.output.find("aria2：QUELVOR_ARIA2_RPC 指定的 aria2，正在运行\n"), std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("《一部很长很长的有声书的名字第一部》 已完成 0/1000 集，"),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace quelvor::downloads
