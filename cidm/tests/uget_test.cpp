// Handing downloads to uGet: the arguments uget-gtk receives, its time bound and failures (with a
// stand-in uget-gtk on PATH), and the real uGet under Xvfb receiving hand-offs through CIDM.so.
#include "uget.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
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

// uGet takes hand-offs on the fixed address 127.0.0.1:14777, so each test that uses it runs itself
// again, alone, in network and process namespaces of its own: it cannot reach the user's uGet or
// another test's, and everything it starts ends with it. A shell is the namespaces' first process,
// so that a uGet the library leaves running is not a child of the test.
constexpr char kInside[] = "CIDM_UGET_TEST_INSIDE";

enum class Namespaces { kHere, kRanInside, kUnavailable };

Namespaces in_own_namespaces() {
  if (std::getenv(kInside) != nullptr) {
    // The tests' PATH holds only their stand-in.
    EXPECT_EQ(std::system("PATH=/usr/sbin:/usr/bin:/sbin:/bin ip link set lo up"), 0);
    return Namespaces::kHere;
  }
  if (std::system("/usr/bin/unshare --net --pid --fork --mount-proc /bin/true 2>/dev/null") != 0) {
    return Namespaces::kUnavailable;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const ScopedVariable inside(kInside, "1");
  ChildProcess run({"/usr/bin/unshare", "--net", "--pid", "--fork", "--kill-child", "--mount-proc",
                    "/bin/sh", "-c", "\"$@\"; exit $?", "sh", self,
                    std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                   false);
  int status = 0;
  EXPECT_EQ(::waitpid(run.pid(), &status, 0), run.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return Namespaces::kRanInside;
}

// The arguments of a file of NUL-terminated arguments.
std::vector<std::string> arguments_in(const std::filesystem::path& file) {
  const std::string text = testing::read_file(file);
  std::vector<std::string> arguments;
  std::size_t start = 0;
  for (std::size_t end = text.find('\0'); end != std::string::npos;
       start = end + 1, end = text.find('\0', start)) {
    arguments.push_back(text.substr(start, end - start));
  }
  return arguments;
}

// The Python interpreter itself (CIDM_PYTHON may be a launcher, which would not keep the first
// argument a stand-in is given), asked with the system's PATH.
std::string python_itself() {
  std::string path;
  if (FILE* output = ::popen("PATH=/usr/local/bin:/usr/bin:/bin " CIDM_PYTHON
                             " -c 'import sys; print(sys.executable)'",
                             "r")) {
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) path += buffer;
    ::pclose(output);
  }
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// A uget-gtk on PATH that behaves as uGet does on its port (uget_stand_in.py, beside
// impostor.py): it offers its arguments to the running uGet there, or becomes it. Its runs and the
// calls the running one received are kept in the folder.
class CidmUgetStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(folder_.path() / "uget-gtk",
                        "#!/bin/bash\nexec -a \"$0\" '" + python_ + "' '" +
                            (scripts_ / "uget_stand_in.py").string() + "' \"$@\"\n");
    std::filesystem::permissions(folder_.path() / "uget-gtk", std::filesystem::perms::owner_all);
  }
  void set_status(const std::string& status) {
    testing::write_file(folder_.path() / "status", status + "\n");
  }
  // The arguments of each run of uget-gtk, by process id.
  std::map<pid_t, std::vector<std::string>> runs() const {
    std::map<pid_t, std::vector<std::string>> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("run-")) found[std::atoi(name.c_str() + 4)] = arguments_in(entry.path());
    }
    return found;
  }
  // The run of uget-gtk that carried `address`; 0 when none did.
  pid_t run_with(const std::string& address) const {
    for (const auto& [pid, arguments] : runs()) {
      if (!arguments.empty() && arguments.back() == address) return pid;
    }
    return 0;
  }
  // The arguments of the running uGet's `number`th call (from 1).
  std::vector<std::string> call(int number) const {
    return arguments_in(folder_.path() / ("call-" + std::to_string(number)));
  }

  // Through the library with manager = uget, its state folder in the temporary folder.
  void choose_uget() {
    std::filesystem::create_directories(config_.path() / "quelvor");
    testing::write_file(config_.path() / "quelvor" / "settings.ini",
                        "[downloads]\nmanager = uget\nwindow = no\n");
  }
  JournalContents journal() const { return read_journal((state_.path() / "s").string()); }

  // Another user's program (uid 65534) on uGet's port: bound, and listening once uget-gtk runs.
  // Only root can start one. Its log shows what it received.
  std::unique_ptr<ChildProcess> start_squatter() {
    std::filesystem::permissions(squatter_log_.path(), std::filesystem::perms::all);
    auto squatter = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "/usr/bin/python3",
                                 (scripts_ / "uget_squatter.py").string(), squatter_log()},
        true);
    return squatter;
  }
  std::string squatter_log() const { return (squatter_log_.path() / "log").string(); }
  static bool can_start_squatter() {
    return ::geteuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0 &&
           ::access("/usr/bin/python3", X_OK) == 0;
  }

  const std::filesystem::path scripts_ = std::filesystem::path(CIDM_IMPOSTOR).parent_path();
  // Found before PATH holds only the stand-in.
  const std::string python_ = python_itself();
  TempFolder folder_;
  TempFolder state_;
  TempFolder config_;
  TempFolder squatter_log_;
  // The stand-in alone: the real uget-gtk must not be found.
  ScopedVariable path_{"PATH", folder_.path().string()};
  ScopedVariable stand_in_{"UGET_STAND_IN", folder_.path().string()};
  ScopedVariable state_variable_{"QUELVOR_ARIA2_STATE", (state_.path() / "s").string()};
  ScopedVariable config_variable_{"XDG_CONFIG_HOME", config_.path().string()};
  ScopedVariable rpc_{"QUELVOR_ARIA2_RPC", std::nullopt};
};

// With no uGet running, the user's uGet is started without the download, proven, and then given
// the download; later hand-offs go to that uGet. Each value reaches it as its option's value.
TEST_F(CidmUgetStandIn, ReceivesEachValueAsItsOptionsValue) {
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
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
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.download.file_name);
    EXPECT_EQ(uget_arguments(c.download), c.expected);
    const UgetResult result = hand_to_uget(c.download);
    EXPECT_EQ(result.outcome, UgetResult::Outcome::kQueued) << result.detail;
    EXPECT_EQ(call(++number), c.expected);
  }
  // The first run was the user's uGet, started without a download and left running.
  const std::map<pid_t, std::vector<std::string>> started = runs();
  ASSERT_EQ(started.size(), 4u);
  const std::optional<ProvenUget> uget = prove_uget().uget;
  ASSERT_TRUE(uget.has_value());
  EXPECT_EQ(started.at(uget->pid), std::vector<std::string>{"--quiet"});
  EXPECT_TRUE(process_alive(uget->pid));
  EXPECT_TRUE(zombie_children().empty());
}

TEST_F(CidmUgetStandIn, OneThatNeverEndsIsStoppedAtTheBoundAndLeavesNoZombie) {
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
  ASSERT_EQ(hand_to_uget({"http://127.0.0.1:1/a.mp3", "/books", "1.mp3", ""}).outcome,
            UgetResult::Outcome::kQueued);
  // The running uGet now takes calls and never answers.
  testing::write_file(folder_.path() / "silent", "");
  const UgetResult result =
      hand_to_uget({"http://127.0.0.1:1/b.mp3", "/books", "2.mp3", ""}, 300ms);
  EXPECT_EQ(result.outcome, UgetResult::Outcome::kFailed);
  EXPECT_NE(result.detail.find("did not end within 300 ms"), std::string::npos) << result.detail;
  // Not the running uGet (it holds no socket on uGet's port): stopped, and waited for.
  const pid_t stand_in = run_with("http://127.0.0.1:1/b.mp3");
  ASSERT_GT(stand_in, 0);
  EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(stand_in); }));
  EXPECT_TRUE(zombie_children().empty());
}

// Through the library with manager = uget: a failing uget-gtk is journalled with its reason, and
// the absence of uget-gtk too; the aria2 path is not taken.
TEST_F(CidmUgetStandIn, FailuresThroughTheLibraryAreJournalled) {
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
  choose_uget();
  const std::string folder = "/books/" + testing::kTitleGbk;
  EXPECT_EQ(hand_off("http://127.0.0.1:1/0.mp3", folder, "0.mp3", "UA"), 0);
  set_status("1");
  EXPECT_EQ(hand_off("http://127.0.0.1:1/1.mp3", folder, "1.mp3", "UA"), 3);
  std::filesystem::remove(folder_.path() / "uget-gtk");
  EXPECT_EQ(hand_off("http://127.0.0.1:1/2.mp3", folder, "2.mp3", "UA"), 2);

  const JournalContents contents = journal();
  ASSERT_EQ(contents.failures.size(), 2u) << contents.problem;
  EXPECT_EQ(contents.failures[0].kind, FailureKind::kManagerFailed);
  EXPECT_EQ(contents.failures[0].file_name.text, "1.mp3");
  EXPECT_NE(contents.failures[0].detail.find("uget-gtk ended with status 1"), std::string::npos)
      << contents.failures[0].detail;
  EXPECT_EQ(contents.failures[1].kind, FailureKind::kManagerFailed);
  EXPECT_NE(contents.failures[1].detail.find("uget-gtk is not on PATH"), std::string::npos)
      << contents.failures[1].detail;
  EXPECT_EQ(failure_kind_name(FailureKind::kManagerFailed), "manager-failed");
  EXPECT_EQ(failure_kind_from_name("manager-failed"), FailureKind::kManagerFailed);
  EXPECT_TRUE(zombie_children().empty());
}

// Another user binds uGet's port without listening, so that nothing shows there, and listens once
// uget-gtk runs: it receives no download, and the hand-off is journalled as failed.
TEST_F(CidmUgetStandIn, SquatterOnThePortReceivesNothing) {
  if (!can_start_squatter()) GTEST_SKIP() << "only root can run a program of another user here";
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
  choose_uget();
  const std::unique_ptr<ChildProcess> squatter = start_squatter();
  ASSERT_EQ(squatter->first_line(), "bound");

  const std::string address = "http://127.0.0.1:1/secret-address.mp3";
  EXPECT_EQ(hand_off(address, "/books/secret-folder", "secret-name.mp3", "secret-agent"), 3);
  const std::string received = testing::read_file(squatter_log());
  for (const char* secret : {"secret-address", "secret-folder", "secret-name", "secret-agent"}) {
    EXPECT_EQ(received.find(secret), std::string::npos) << received;
  }
  EXPECT_EQ(run_with(address), 0);
  const JournalContents contents = journal();
  ASSERT_EQ(contents.failures.size(), 1u) << contents.problem;
  EXPECT_EQ(contents.failures[0].file_name.text, "secret-name.mp3");
  EXPECT_NE(contents.failures[0].detail.find("another user's program listens on uGet's port"),
            std::string::npos)
      << contents.failures[0].detail;
  EXPECT_TRUE(zombie_children().empty());
}

// A listener on uGet's port that is not the user's uGet gets nothing, and nothing is started.
TEST_F(CidmUgetStandIn, ListenerThatIsNotTheUsersUgetIsRefused) {
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
  struct Case {
    const char* what;
    std::vector<std::string> launcher;
    const char* reason;
  };
  std::vector<Case> cases = {
      {"the user's program that is not uGet", {python_}, "a program of the user's that is not"},
  };
  if (can_start_squatter()) {
    cases.push_back({"another user's program",
                     {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                      "/usr/bin/python3"},
                     "another user's program listens"});
  }
  std::filesystem::permissions(squatter_log_.path(), std::filesystem::perms::all);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = squatter_log();
    std::vector<std::string> arguments = c.launcher;
    for (const std::string& argument :
         {std::string(CIDM_IMPOSTOR), std::to_string(kUgetPort), log}) {
      arguments.push_back(argument);
    }
    const ChildProcess impostor(arguments, true);
    ASSERT_EQ(impostor.first_line(), std::to_string(kUgetPort));
    const UgetResult result = hand_to_uget({"http://127.0.0.1:1/a.mp3", "/books", "1.mp3", "UA"});
    EXPECT_EQ(result.outcome, UgetResult::Outcome::kFailed);
    EXPECT_NE(result.detail.find(c.reason), std::string::npos) << result.detail;
    EXPECT_NE(result.detail.find("nothing was sent"), std::string::npos) << result.detail;
    EXPECT_EQ(testing::read_file(log), "");
    EXPECT_TRUE(runs().empty());
  }
  EXPECT_TRUE(zombie_children().empty());
}

// The proven uGet ends while uget-gtk starts, and another user's program takes the port and
// answers: uget-gtk ends with status 0, but the hand-off is not counted as queued.
TEST_F(CidmUgetStandIn, UgetReplacedDuringTheHandOffIsAFailure) {
  if (!can_start_squatter()) GTEST_SKIP() << "only root can run a program of another user here";
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
  ASSERT_EQ(hand_to_uget({"http://127.0.0.1:1/a.mp3", "/books", "1.mp3", ""}).outcome,
            UgetResult::Outcome::kQueued);
  const std::optional<ProvenUget> uget = prove_uget().uget;
  ASSERT_TRUE(uget.has_value());
  // Binds the port once uGet has gone; started in the background, as it waits for the port. The
  // uget-gtk that hands the download over takes 1 s to start, time enough for the squatter to
  // take the port once uGet has gone.
  std::unique_ptr<ChildProcess> squatter;
  std::thread start([&] { squatter = start_squatter(); });
  std::this_thread::sleep_for(500ms);
  testing::write_file(folder_.path() / "pause", "1\n");

  const std::string address = "http://127.0.0.1:1/b.mp3";
  std::thread end_uget([&] {
    EXPECT_TRUE(testing::wait_until([&] { return run_with(address) != 0; }));
    ::kill(uget->pid, SIGKILL);
  });
  const UgetResult result = hand_to_uget({address, "/books", "2.mp3", ""});
  end_uget.join();
  start.join();
  EXPECT_EQ(result.outcome, UgetResult::Outcome::kFailed);
  EXPECT_NE(result.detail.find("may have been received by another program"), std::string::npos)
      << result.detail;
  // The remaining race: the squatter did receive that one download.
  EXPECT_NE(testing::read_file(squatter_log()).find(address), std::string::npos);
}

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
  for (const char* program : {"/usr/bin/uget-gtk", "/usr/bin/Xvfb", "/usr/bin/dbus-daemon"}) {
    if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is not installed";
  }
  const Namespaces where = in_own_namespaces();
  if (where == Namespaces::kUnavailable) GTEST_SKIP() << "cannot make private namespaces here";
  if (where == Namespaces::kRanInside) return;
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

  // No uGet runs: the first hand-off starts the user's uGet, which takes the second one too.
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
  const std::optional<ProvenUget> uget = prove_uget().uget;
  ASSERT_TRUE(uget.has_value());
  EXPECT_EQ(process_command_line(uget->pid), std::string("/usr/bin/uget-gtk\0--quiet\0", 26));
}

}  // namespace
}  // namespace quelvor::cidm
