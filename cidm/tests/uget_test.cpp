// Handing downloads to uGet: the arguments uget-gtk receives, its time bound and failures (with a
// stand-in uget-gtk on PATH), and the real uGet under Xvfb receiving hand-offs through CIDM.so.
#include "uget.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "built_library.h"
#include "gbk_texts.h"
#include "job/hand_off_function.h"
#include "journal.h"
#include "test_support.h"

namespace quelvor::cidm {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScopedVariable;
using testing::TempFolder;

using testing::library_function;

int hand_off(const std::string& address, const std::string& folder, const std::string& name,
             const std::string& user_agent) {
  const HandOffFunction function = library_function();
  if (function == nullptr) throw std::runtime_error("cannot load " CIDM_LIBRARY);
  return function(address.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, folder.c_str(),
                  name.c_str(), user_agent.c_str(), 0);
}

// Children of this process that have ended and were not waited for.
std::vector<pid_t> zombie_children() {
  std::vector<pid_t> zombies;
  DIR* proc = ::opendir("/proc");
  while (const dirent* entry = proc == nullptr ? nullptr : ::readdir(proc)) {
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
    const std::string stat = testing::read_file(std::string("/proc/") + entry->d_name + "/stat");
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (state == 'Z' && parent == ::getpid()) zombies.push_back(std::atoi(entry->d_name));
  }
  if (proc != nullptr) ::closedir(proc);
  return zombies;
}

// A uget-gtk on PATH that keeps its arguments (NUL-terminated) in "argv" and its process id in
// "pid", then ends with the status written in "status", or never ends when that is "hang".
class CidmUgetStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(folder_.path() / "uget-gtk",
                        "#!/bin/sh\n"
                        "printf '%s\\0' \"$@\" > \"$UGET_STAND_IN/argv\"\n"
                        "echo $$ > \"$UGET_STAND_IN/pid\"\n"
                        "read status < \"$UGET_STAND_IN/status\"\n"
                        "[ \"$status\" = hang ] && exec /bin/sleep 600\n"
                        "exit \"$status\"\n");
    std::filesystem::permissions(folder_.path() / "uget-gtk", std::filesystem::perms::owner_all);
    set_status("0");
  }
  void set_status(const std::string& status) {
    testing::write_file(folder_.path() / "status", status + "\n");
  }
  std::vector<std::string> received() const {
    const std::string text = testing::read_file(folder_.path() / "argv");
    std::vector<std::string> arguments;
    std::size_t start = 0;
    for (std::size_t end = text.find('\0'); end != std::string::npos;
         start = end + 1, end = text.find('\0', start)) {
      arguments.push_back(text.substr(start, end - start));
    }
    return arguments;
  }
  pid_t stand_in_pid() const {
    return std::atoi(testing::read_file(folder_.path() / "pid").c_str());
  }

  TempFolder folder_;
  // The stand-in alone: the real uget-gtk must not be found.
  ScopedVariable path_{"PATH", folder_.path().string()};
  ScopedVariable stand_in_{"UGET_STAND_IN", folder_.path().string()};
};

TEST_F(CidmUgetStandIn, ReceivesEachValueAsItsOptionsValue) {
  struct Case {
    Download download;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"http://127.0.0.1:1/a.mp3", "/books/my book", "1.mp3", "UA/1.0 (X11)"},
       {"--quiet", "--folder=/books/my book", "--filename=1.mp3", "--http-user-agent=UA/1.0 (X11)",
        "http://127.0.0.1:1/a.mp3"}},
      // Values that start with "-" or hold "=" stay attached to their own option.
      {{"https://h/x?a=b&c=--quiet", "/-r=1/--folder=x", "--quiet", "-x=1 --user=u"},
       {"--quiet", "--folder=/-r=1/--folder=x", "--filename=--quiet",
        "--http-user-agent=-x=1 --user=u", "https://h/x?a=b&c=--quiet"}},
      // No user agent: the option is left out, so uGet uses its own.
      {{"ftp://h/%E7%AB%A0.mp3", "/书库/青山", "第 1 章.mp3", ""},
       {"--quiet", "--folder=/书库/青山", "--filename=第 1 章.mp3", "ftp://h/%E7%AB%A0.mp3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download.file_name);
    EXPECT_EQ(uget_arguments(c.download), c.expected);
    const UgetResult result = hand_to_uget(c.download);
    EXPECT_EQ(result.outcome, UgetResult::Outcome::kQueued) << result.detail;
    EXPECT_EQ(received(), c.expected);
  }
  EXPECT_TRUE(zombie_children().empty());
}

TEST_F(CidmUgetStandIn, OneThatNeverEndsIsStoppedAtTheBoundAndLeavesNoZombie) {
  set_status("hang");
  const UgetResult result =
      hand_to_uget({"http://127.0.0.1:1/a.mp3", "/books", "1.mp3", ""}, 300ms);
  EXPECT_EQ(result.outcome, UgetResult::Outcome::kFailed);
  EXPECT_NE(result.detail.find("did not end within 300 ms"), std::string::npos) << result.detail;
  // Not the running uGet (it holds no socket on uGet's port): stopped, and waited for.
  const pid_t stand_in = stand_in_pid();
  ASSERT_GT(stand_in, 0);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(stand_in); }));
  EXPECT_TRUE(zombie_children().empty());
}

// Through the library with manager = uget: a failing uget-gtk is journalled with its reason, and
// the absence of uget-gtk too; the aria2 path is not taken.
TEST_F(CidmUgetStandIn, FailuresThroughTheLibraryAreJournalled) {
  TempFolder state;
  TempFolder config;
  std::filesystem::create_directories(config.path() / "quelvor");
  testing::write_file(config.path() / "quelvor" / "settings.ini",
                      "[downloads]\nmanager = uget\nwindow = no\n");
  const ScopedVariable state_variable("QUELVOR_ARIA2_STATE", (state.path() / "s").string());
  const ScopedVariable config_variable("XDG_CONFIG_HOME", config.path().string());
  const ScopedVariable rpc("QUELVOR_ARIA2_RPC", std::nullopt);

  const std::string folder = "/books/" + testing::kTitleGbk;
  set_status("0");
  EXPECT_EQ(hand_off("http://127.0.0.1:1/0.mp3", folder, "0.mp3", "UA"), 0);
  set_status("1");
  EXPECT_EQ(hand_off("http://127.0.0.1:1/1.mp3", folder, "1.mp3", "UA"), 3);
  std::filesystem::remove(std::filesystem::path(std::getenv("UGET_STAND_IN")) / "uget-gtk");
  EXPECT_EQ(hand_off("http://127.0.0.1:1/2.mp3", folder, "2.mp3", "UA"), 2);

  const JournalContents journal = read_journal((state.path() / "s").string());
  ASSERT_EQ(journal.failures.size(), 2u) << journal.problem;
  EXPECT_EQ(journal.failures[0].kind, FailureKind::kManagerFailed);
  EXPECT_EQ(journal.failures[0].file_name.text, "1.mp3");
  EXPECT_NE(journal.failures[0].detail.find("uget-gtk ended with status 1"), std::string::npos)
      << journal.failures[0].detail;
  EXPECT_EQ(journal.failures[1].kind, FailureKind::kManagerFailed);
  EXPECT_NE(journal.failures[1].detail.find("uget-gtk is not on PATH"), std::string::npos)
      << journal.failures[1].detail;
  EXPECT_EQ(failure_kind_name(FailureKind::kManagerFailed), "manager-failed");
  EXPECT_EQ(failure_kind_from_name("manager-failed"), FailureKind::kManagerFailed);
  EXPECT_TRUE(zombie_children().empty());
}

// The real uGet, under Xvfb with a home folder of its own. uGet takes hand-offs on the fixed
// address 127.0.0.1:14777, so the test runs itself again in network and process namespaces of
// its own: it cannot reach the user's uGet, and everything it starts ends with it.
constexpr char kInside[] = "CIDM_UGET_TEST_INSIDE";

// uget-gtk would hand the address and the user agent to whatever listens on uGet's port: only
// the user's own listener, or none, may be there.
TEST(CidmUgetPort, AnotherUsersListenerIsRefused) {
  const uid_t me = 1000;
  struct Case {
    const char* what;
    std::vector<ListeningSocket> listeners;
    bool refused;
  };
  const Case cases[] = {
      {"nobody listens", {}, false},
      {"the user's uGet", {{7, me}}, false},
      {"another user's program", {{7, 65534}}, true},
      {"the user's and another's", {{7, me}, {8, 0}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(another_users_listener(c.listeners, me), c.refused);
  }
}

TEST(CidmUgetReal, ReceivesHandOffsAndTheFilesArrive) {
  if (std::getenv(kInside) == nullptr) {
    for (const char* program : {"/usr/bin/uget-gtk", "/usr/bin/Xvfb", "/usr/bin/dbus-daemon"}) {
      if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
    }
    if (std::system("unshare --net --pid --fork --mount-proc true 2>/dev/null") != 0) {
      GTEST_SKIP() << "cannot make private network and process namespaces here (unshare)";
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ScopedVariable inside(kInside, "1");
    ChildProcess run({"/usr/bin/unshare", "--net", "--pid", "--fork", "--kill-child",
                      "--mount-proc", self, "--gtest_filter=CidmUgetReal.*"},
                     false);
    int status = 0;
    ASSERT_EQ(::waitpid(run.pid(), &status, 0), run.pid());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return;
  }
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  ASSERT_FALSE(testing::port_open(kUgetPort));

  TempFolder home;
  const auto& root = home.path();
  for (const char* sub : {"config", "data", "cache", "runtime", "site", "books"}) {
    std::filesystem::create_directories(root / sub);
  }
  std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  const ScopedVariable variables[] = {
      {"HOME", root.string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"XDG_RUNTIME_DIR", (root / "runtime").string()},
      {"QUELVOR_ARIA2_STATE", (root / "state").string()},
      {"QUELVOR_ARIA2_RPC", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
  };
  std::filesystem::create_directories(root / "config" / "quelvor");
  testing::write_file(root / "config" / "quelvor" / "settings.ini",
                      "[downloads]\nmanager = uget\nwindow = no\n");

  ChildProcess display({"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp"}, true);
  ASSERT_FALSE(display.first_line().empty());
  const ScopedVariable display_variable("DISPLAY", ":" + display.first_line());
  const std::string bus = "unix:path=" + (root / "bus").string();
  ChildProcess bus_daemon(
      {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=" + bus},
      true);
  ASSERT_FALSE(bus_daemon.first_line().empty());
  const ScopedVariable bus_variable("DBUS_SESSION_BUS_ADDRESS", bus_daemon.first_line());

  testing::write_file(root / "site" / "1.bin", "first episode\n");
  testing::write_file(root / "site" / "2.bin", "second episode\n");
  const auto log = root / "requests.jsonl";
  ChildProcess server({CIDM_PYTHON, CIDM_FILE_SERVER, (root / "site").string(), log.string()},
                      true);
  const std::string site = "http://127.0.0.1:" + server.first_line();

  ChildProcess uget({"/usr/bin/uget-gtk"}, false);
  ASSERT_TRUE(testing::wait_until([] { return testing::port_open(kUgetPort); }, 30s));

  // The folder in code page 936, the file names with a leading "-" and an "=".
  const std::string folder = (root / "books").string() + "/" + testing::kShelfGbk;
  const std::string utf8_folder = (root / "books").string() + "/书库";
  // uGet can fail to write one of two downloads that start together into a folder that does not
  // exist yet (seen as curl's "Failure writing output to destination"); that race is uGet's own.
  std::filesystem::create_directories(utf8_folder);
  EXPECT_EQ(hand_off(site + "/1.bin", folder, "-1 a=b.mp3", "Agent One/1.0"), 0);
  EXPECT_EQ(hand_off(site + "/2.bin", folder, "2.mp3", "--Agent=Two"), 0);

  const auto first = std::filesystem::path(utf8_folder) / "-1 a=b.mp3";
  const auto second = std::filesystem::path(utf8_folder) / "2.mp3";
  EXPECT_TRUE(testing::wait_until(
      [&] {
        return testing::read_file(first) == "first episode\n" &&
               testing::read_file(second) == "second episode\n";
      },
      30s));
  const std::string requests = testing::read_file(log);
  EXPECT_NE(requests.find(R"("path": "/1.bin", "user_agent": "Agent One/1.0")"), std::string::npos)
      << requests;
  EXPECT_NE(requests.find(R"("path": "/2.bin", "user_agent": "--Agent=Two")"), std::string::npos)
      << requests;
  EXPECT_TRUE(read_journal((root / "state").string()).failures.empty());
}

}  // namespace
}  // namespace quelvor::cidm
