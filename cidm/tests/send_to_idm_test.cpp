// The built CIDM.so against real aria2 processes: the library's own daemon, an aria2 named by
// the settings, and the fall-back from one to the other. Every test starts its own file server
// and state folder, and stops every aria2 it caused to run.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "built_library.h"
#include "descriptor.h"
#include "detached_process.h"
#include "gbk_texts.h"
#include "job/hand_off_function.h"
#include "journal.h"
#include "json_post.h"
#include "own_daemon.h"
#include "test_support.h"

namespace quelvor::cidm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::ScopedVariable;
using testing::TempFolder;

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Linux; Android 4.3; Nexus 7 Build/JSS15Q) AppleWebKit/537.36 (KHTML, like "
    "Gecko) Chrome/42.0.2307.2 Mobile Safari/537.36";
using testing::kEpisodeGbk;
using testing::kShelfGbk;
using testing::kTitleGbk;

using testing::library_function;

// Bytes of every value, different for each file.
std::string audio(int seed) {
  std::string bytes(3000, '\0');
  unsigned value = static_cast<unsigned>(seed) * 2654435761u;
  for (char& b : bytes) {
    value = value * 1103515245u + 12345u;
    b = static_cast<char>(value >> 16);
  }
  return bytes;
}

std::string settings_value(const std::string& settings, const std::string& key) {
  std::istringstream lines(settings);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::size_t write_answer(char* data, std::size_t size, std::size_t count, void* answer) {
  static_cast<std::string*>(answer)->append(data, size * count);
  return size * count;
}

// One JSON-RPC call to an aria2 on 127.0.0.1, for looking at what it did.
nlohmann::json rpc(int port, const std::string& secret, const std::string& method,
                   nlohmann::json params) {
  params.insert(params.begin(), "token:" + secret);
  const std::string body = nlohmann::json{
      {"jsonrpc", "2.0"},
      {"id", "t"},
      {"method", method},
      {"params", params}}.dump();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/jsonrpc";
  std::string answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 3000L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_answer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return nlohmann::json::parse(answer, nullptr, false);
}

// The check before sending: asked once the connection is made, with its server end; when it says
// no, the server gets the connection but not one byte, and the failure says so.
TEST(CidmPostJson, NothingIsSentUnlessTheConnectionIsAllowed) {
  for (const bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed" : "not allowed");
    const Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);

    std::vector<std::pair<std::string, int>> asked;
    const MaySend may_send = [&](std::string_view server_address, int server_port) {
      asked.emplace_back(server_address, server_port);
      return allowed;
    };
    // Nothing answers: an allowed request ends at its time-out, and curl closes the connection.
    const PostAnswer answer = post_json("http://127.0.0.1:" + std::to_string(port) + "/jsonrpc",
                                        R"({"params":["token:f00d"]})", Timeouts{2s, 300ms},
                                        Deadline(5s), kMaxAnswerBytes, may_send);
    EXPECT_FALSE(answer.transferred);
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"127.0.0.1", port}}));

    // What the connection carried, up to its end.
    const Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(connection.get(), 0);
    std::string received;
    pollfd readable{connection.get(), POLLIN, 0};
    while (::poll(&readable, 1, 2000) == 1) {
      char buffer[4096];
      const ssize_t got = ::read(connection.get(), buffer, sizeof buffer);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    if (allowed) {
      EXPECT_NE(received.find("token:f00d"), std::string::npos) << received;
    } else {
      EXPECT_EQ(received, "");
      EXPECT_NE(answer.failure.find("nothing was sent"), std::string::npos) << answer.failure;
    }
  }
}

// An aria2 of the test's own, standing for one named by the settings (a NAS, say).
class TestAria2 {
 public:
  explicit TestAria2(const std::string& secret)
      : port_(testing::free_port()),
        process_({CIDM_ARIA2C, "--no-conf=true", "--enable-rpc=true", "--rpc-listen-all=false",
                  "--rpc-listen-port=" + std::to_string(port_), "--rpc-secret=" + secret,
                  "--quiet=true"},
                 false) {
    if (!testing::wait_until([&] { return testing::port_open(port_); }, 5s)) {
      throw std::runtime_error("the test's aria2 does not listen");
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/jsonrpc"; }

 private:
  int port_;
  ChildProcess process_;
};

// A listener of the test's standing for another program on a free port (impostor.py): it records
// every connection and byte it receives and answers as aria2 would. `python` runs the script (as
// another user, say); `labels` are extra arguments for its command line; `port` 0 is a free one.
class Impostor {
 public:
  explicit Impostor(fs::path log, const std::vector<std::string>& python = {CIDM_PYTHON},
                    const std::vector<std::string>& labels = {}, int port = 0)
      : log_(std::move(log)), process_(arguments(log_, python, labels, port), true) {
    port_ = std::stoi(process_.first_line());
  }
  int port() const { return port_; }
  pid_t pid() const { return process_.pid(); }
  std::string received() const { return testing::read_file(log_); }

 private:
  static std::vector<std::string> arguments(const fs::path& log,
                                            const std::vector<std::string>& python,
                                            const std::vector<std::string>& labels, int port) {
    testing::write_file(log, "");
    fs::permissions(log, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write | fs::perms::others_read |
                             fs::perms::others_write);
    std::vector<std::string> all = python;
    for (const std::string& a :
         {std::string("-B"), std::string(CIDM_IMPOSTOR), std::to_string(port), log.string()}) {
      all.push_back(a);
    }
    all.insert(all.end(), labels.begin(), labels.end());
    return all;
  }

  fs::path log_;
  ChildProcess process_;
  int port_ = 0;
};

class CidmHandOff : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library_function(), nullptr) << ::dlerror();
    fs::create_directory(served());
    testing::write_file(served() / "a.mp3", audio(1));
    testing::write_file(served() / "b.mp3", audio(2));
    testing::write_file(log(), "");
    server_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{CIDM_PYTHON, "-B", CIDM_FILE_SERVER,
                                                                served().string(), log().string()},
                                       true);
    server_port_ = std::stoi(server_->first_line());
  }

  void TearDown() override {
    // The own daemon is no child of the test: it is found through the state folder.
    if (const std::optional<pid_t> pid = own_daemon_pid();
        pid && process_command_line(*pid).find("aria2c") != std::string::npos) {
      testing::kill_and_wait(*pid);
    }
  }

  fs::path state() const { return temp_.path() / "state"; }
  fs::path served() const { return temp_.path() / "served"; }
  fs::path log() const { return temp_.path() / "requests.log"; }
  std::string address(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(server_port_) + "/" + file;
  }
  // As the program passes it: its own folder, "\", the title and "\".
  std::string save_folder() const {
    return temp_.path().string() + "/" + kShelfGbk + "\\" + kTitleGbk + "\\";
  }
  fs::path book_folder() const { return temp_.path() / "书库" / "青山夜雨录嘰"; }

  int send(const char* address, const char* folder, const char* file_name,
           const char* user_agent = kUserAgent) {
    return library_function()(address, "", "", "", "", "", folder, file_name, user_agent, 1);
  }
  int send(const std::string& file, const std::string& file_name) {
    return send(address(file).c_str(), save_folder().c_str(), file_name.c_str());
  }

  std::optional<pid_t> own_daemon_pid() const {
    const std::string text = testing::read_file(state() / "aria2.pid");
    if (text.empty()) return std::nullopt;
    return std::stoi(text);
  }
  std::string own_settings() const { return testing::read_file(state() / "aria2.conf"); }
  int own_port() const { return std::stoi(settings_value(own_settings(), "rpc-listen-port")); }
  // A call to the own daemon, for looking at what it did.
  nlohmann::json own_rpc(const std::string& method, nlohmann::json params) const {
    return rpc(own_port(), settings_value(own_settings(), "rpc-secret"), method, std::move(params));
  }
  // The downloads the own daemon has ended, each with its status.
  nlohmann::json stopped() const {
    const nlohmann::json answer =
        own_rpc("aria2.tellStopped", {0, 100, nlohmann::json::array({"status"})});
    return answer.contains("result") ? answer["result"] : nlohmann::json::array();
  }
  std::vector<std::string> book_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(book_folder())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Waits until aria2 has stored the whole file.
  static bool arrived(const fs::path& file, const std::string& content) {
    fs::path control = file;
    control += ".aria2";
    return testing::wait_until([&] {
      return fs::exists(file) && !fs::exists(control) && testing::read_file(file) == content;
    });
  }

  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> lines;
    std::istringstream log_lines(testing::read_file(log()));
    std::string line;
    while (std::getline(log_lines, line)) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  TempFolder temp_;
  ScopedVariable state_variable_{"QUELVOR_ARIA2_STATE", state().string()};
  ScopedVariable rpc_variable_{"QUELVOR_ARIA2_RPC", std::nullopt};
  ScopedVariable secret_variable_{"QUELVOR_ARIA2_SECRET", std::nullopt};
  ScopedVariable fallback_variable_{"QUELVOR_ARIA2_FALLBACK", std::nullopt};
  // The user's own settings file never takes part.
  ScopedVariable config_variable_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  std::unique_ptr<ChildProcess> server_;
  int server_port_ = 0;
};

TEST_F(CidmHandOff, OwnDaemonStoresInTheUtf8FolderAndIsReused) {
  ASSERT_EQ(send(address("a.mp3").c_str(), save_folder().c_str(), kEpisodeGbk.c_str()), 0);
  EXPECT_TRUE(arrived(book_folder() / "第1集.mp3", audio(1)));
  const std::vector<nlohmann::json> seen = requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["path"], "/a.mp3");
  EXPECT_EQ(seen[0]["user_agent"], kUserAgent);

  const std::optional<pid_t> first = own_daemon_pid();
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(send("b.mp3", "2.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "2.mp3", audio(2)));
  EXPECT_EQ(own_daemon_pid(), first);
}

// Other programs (the downloads window) call the daemon the library started, and start none.
TEST_F(CidmHandOff, OwnDaemonTakesCallsOnceItRunsAndNoneIsStartedForThem) {
  const Deadline deadline(5s);
  const RpcAnswer before = call_own_daemon("aria2.tellActive", nlohmann::json::array(), deadline);
  EXPECT_EQ(before.outcome.verdict, Verdict::kUnusable);
  EXPECT_FALSE(own_daemon_pid().has_value());

  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  const RpcAnswer after =
      call_own_daemon("aria2.tellStopped",
                      nlohmann::json::array({0, 10, nlohmann::json::array({"status"})}), deadline);
  ASSERT_EQ(after.outcome.verdict, Verdict::kAccepted) << after.outcome.detail;
  ASSERT_TRUE(after.result.is_array());
  ASSERT_EQ(after.result.size(), 1u);
  EXPECT_EQ(after.result[0]["status"], "complete");
}

TEST_F(CidmHandOff, OwnDaemonIsDetachedPrivateAndOnLoopbackOnly) {
  // An inheritable pipe, as a harness reading the program's output has.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  ::close(output[1]);
  // The daemon does not hold the pipe: with the test's end closed, the reader sees its end.
  pollfd reader{output[0], POLLIN, 0};
  const bool ended = ::poll(&reader, 1, 2000) == 1 && (reader.revents & POLLHUP) != 0;
  ::close(output[0]);
  EXPECT_TRUE(ended) << "the daemon holds a descriptor of the program";

  const std::optional<pid_t> pid = own_daemon_pid();
  ASSERT_TRUE(pid.has_value());
  ASSERT_TRUE(process_alive(*pid));
  for (int fd = 0; fd <= 2; ++fd) {
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*pid) + "/fd/" + std::to_string(fd)),
              "/dev/null");
  }
  const std::string stat = testing::read_file("/proc/" + std::to_string(*pid) + "/stat");
  std::istringstream after_name(stat.substr(stat.rfind(')') + 2));
  char state_letter;
  pid_t parent = 0;
  after_name >> state_letter >> parent;
  EXPECT_NE(parent, ::getpid());

  struct stat settings_file {};
  ASSERT_EQ(::stat((state() / "aria2.conf").c_str(), &settings_file), 0);
  EXPECT_EQ(settings_file.st_mode & 0777, 0600u);
  const std::string settings = own_settings();
  const std::string secret = settings_value(settings, "rpc-secret");
  EXPECT_GE(secret.size(), 32u);
  const std::string command_line = process_command_line(*pid);
  EXPECT_EQ(command_line.find(secret), std::string::npos);
  EXPECT_NE(command_line.find("--continue=true"), std::string::npos);

  const int port = std::stoi(settings_value(settings, "rpc-listen-port"));
  const std::vector<std::string> listening = testing::listening_addresses(port);
  EXPECT_FALSE(listening.empty());
  const std::set<std::string> loopback = {"0100007F", "00000000000000000000000001000000"};
  for (const std::string& local : listening) EXPECT_TRUE(loopback.count(local)) << local;
  EXPECT_TRUE(arrived(temp_.path() / "书库" / "青山夜雨录嘰" / "1.mp3", audio(1)));
}

TEST_F(CidmHandOff, OwnDaemonIsReplacedWhenItIsGone) {
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  const std::optional<pid_t> first = own_daemon_pid();
  ASSERT_TRUE(first.has_value());
  testing::kill_and_wait(*first);
  const std::string first_secret = settings_value(own_settings(), "rpc-secret");

  ASSERT_EQ(send("b.mp3", "2.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "2.mp3", audio(2)));
  EXPECT_NE(own_daemon_pid(), first);
  EXPECT_NE(settings_value(own_settings(), "rpc-secret"), first_secret);
}

// The own daemon's queue outlives it. Ended by SIGTERM it saves its queue; killed, its last save
// (a second old at most) counts. The next hand-off's daemon takes back every unfinished download,
// under its id, and finishes it; a finished one does not come back, and one that can no longer
// be fetched ends as failed with aria2's reason, where the window looks.
TEST_F(CidmHandOff, OwnDaemonQueueSurvivesTheDaemon) {
  const fs::path session = state() / "aria2-session" / "aria2.session";
  const nlohmann::json keys = nlohmann::json::array({"gid", "status", "files", "errorMessage"});
  // A list of one value (a braced list of one JSON value may copy it instead).
  const auto list_of = [](const nlohmann::json& value) {
    nlohmann::json list = nlohmann::json::array();
    list.push_back(value);
    return list;
  };
  // The downloads the own daemon holds, as gid: file path; with `ended`, the stopped ones too.
  const auto held = [&](bool ended) {
    std::map<std::string, std::string> downloads;
    std::vector<nlohmann::json> answers = {own_rpc("aria2.tellActive", list_of(keys)),
                                           own_rpc("aria2.tellWaiting", {0, 100, keys})};
    if (ended) answers.push_back(own_rpc("aria2.tellStopped", {0, 100, keys}));
    for (const nlohmann::json& answer : answers) {
      if (!answer.contains("result")) continue;
      for (const nlohmann::json& d : answer["result"]) {
        downloads[d["gid"].get<std::string>()] = d["files"][0]["path"].get<std::string>();
      }
    }
    return downloads;
  };
  for (const int signal : {SIGTERM, SIGKILL}) {
    const std::string tag = signal == SIGTERM ? "term" : "kill";
    SCOPED_TRACE(tag);
    fs::remove(served() / "release");
    testing::write_file(served() / "c.mp3", audio(3));
    const std::string done = tag + "-done.mp3";
    ASSERT_EQ(send("a.mp3", done), 0);
    ASSERT_TRUE(arrived(book_folder() / done, audio(1)));
    // Three episodes the server holds after 100 bytes; the last one's file goes from the server
    // while no daemon runs.
    const std::vector<std::string> names = {tag + "-1.mp3", tag + "-2.mp3", tag + "-gone.mp3"};
    ASSERT_EQ(send("held/b.mp3", names[0]), 0);
    ASSERT_EQ(send("held/a.mp3", names[1]), 0);
    ASSERT_EQ(send("held/c.mp3", names[2]), 0);
    std::map<std::string, std::string> before;
    ASSERT_TRUE(testing::wait_until([&] {
      before = held(false);
      return before.size() == 3;
    })) << ::testing::PrintToString(before);
    if (signal == SIGKILL) {
      // Past the periodic save: the session names them all.
      ASSERT_TRUE(testing::wait_until([&] {
        const std::string saved = testing::read_file(session);
        return std::all_of(before.begin(), before.end(),
                           [&](const auto& d) { return saved.find(d.first) != std::string::npos; });
      })) << testing::read_file(session);
    }
    const std::optional<pid_t> pid = own_daemon_pid();
    ASSERT_TRUE(pid.has_value());
    ::kill(*pid, signal);
    ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(*pid); }));
    fs::remove(served() / "c.mp3");

    // The next hand-off starts a new daemon, which holds the three again beside its own.
    const std::string next = tag + "-next.mp3";
    ASSERT_EQ(send("a.mp3", next), 0);
    EXPECT_NE(own_daemon_pid(), pid);
    const std::map<std::string, std::string> after = held(true);
    for (const auto& [gid, path] : before) {
      const auto found = after.find(gid);
      EXPECT_TRUE(found != after.end() && found->second == path) << path;
    }
    testing::write_file(served() / "release", "");
    EXPECT_TRUE(arrived(book_folder() / names[0], audio(2)));
    EXPECT_TRUE(arrived(book_folder() / names[1], audio(1)));
    EXPECT_TRUE(arrived(book_folder() / next, audio(1)));
    // The finished episode was not fetched again; the one that is gone failed, with the reason.
    nlohmann::json ended;
    ASSERT_TRUE(testing::wait_until([&] {
      const nlohmann::json answer = own_rpc("aria2.tellStopped", {0, 100, keys});
      ended = answer.contains("result") ? answer["result"] : nlohmann::json::array();
      return ended.size() == 4;
    })) << ended.dump();
    for (const nlohmann::json& d : ended) {
      const std::string path = d["files"][0]["path"];
      EXPECT_EQ(path.find(done), std::string::npos) << path;
      if (path.ends_with(names[2])) {
        EXPECT_EQ(d["status"], "error");
        EXPECT_FALSE(d["errorMessage"].get<std::string>().empty());
        // Cleared, as the window clears it, so that the next round's daemon does not bring it
        // back.
        own_rpc("aria2.removeDownloadResult", list_of(d["gid"]));
      } else {
        EXPECT_EQ(d["status"], "complete") << path;
      }
    }
    const std::optional<pid_t> last = own_daemon_pid();
    ::kill(*last, SIGTERM);
    ASSERT_TRUE(testing::wait_until([&] { return testing::process_gone(*last); }));
  }
  // aria2 replaces the file at each save, under its umask: its folder keeps it private.
  struct stat folder {};
  ASSERT_EQ(::stat(session.parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// The downloads window and --status bring the saved queue back: a daemon starts, as a hand-off
// starts it, only when none runs and the saved queue holds a download, which it then finishes.
TEST_F(CidmHandOff, SavedQueueIsResumedOnlyWhenItHoldsADownload) {
  const fs::path session = state() / "aria2-session" / "aria2.session";
  const std::vector<std::pair<const char*, std::optional<std::string>>> idle = {
      {"no state folder", std::nullopt},
      {"no saved queue", std::nullopt},
      {"an empty saved queue", ""},
      {"comments and blank lines", "# saved by aria2\n\n  \t\n#http://127.0.0.1:1/a.mp3\n"},
  };
  for (const auto& [name, content] : idle) {
    SCOPED_TRACE(name);
    if (std::string_view(name) != "no state folder") fs::create_directories(session.parent_path());
    if (content) testing::write_file(session, *content);
    const RpcResult result = resume_saved_queue(Deadline(10s));
    EXPECT_EQ(result.verdict, Verdict::kAccepted) << result.detail;
    EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
  }

  testing::write_file(session, "# saved by aria2\n" + address("a.mp3") +
                                   "\n dir=" + book_folder().string() + "\n out=back.mp3\n");
  const RpcResult started = resume_saved_queue(Deadline(10s));
  EXPECT_EQ(started.verdict, Verdict::kAccepted) << started.detail;
  const std::optional<pid_t> pid = own_daemon_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_TRUE(arrived(book_folder() / "back.mp3", audio(1)));
  // With a daemon running, nothing more happens.
  EXPECT_EQ(resume_saved_queue(Deadline(10s)).verdict, Verdict::kAccepted);
  EXPECT_EQ(own_daemon_pid(), pid);
}

// What is in the way of the saved queue (a FIFO would hold aria2 at its start, a link lead it
// elsewhere) is left alone, and no daemon starts: the hand-off fails, journalled with the reason.
TEST_F(CidmHandOff, SavedQueueThatIsNoFileStopsTheStartAndIsTold) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  testing::write_file(elsewhere, "");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link", [&](const fs::path& p) { fs::create_symlink(elsewhere, p); }},
  };
  int episode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path session = state() / "aria2-session" / "aria2.session";
    fs::create_directories(session.parent_path());
    fs::permissions(state(), fs::perms::owner_all);
    fs::permissions(session.parent_path(), fs::perms::owner_all);
    c.make(session);
    const std::string name = std::to_string(++episode) + ".mp3";
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("a.mp3", name), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
    const JournalContents journal = read_journal(state().string());
    ASSERT_FALSE(journal.failures.empty()) << journal.problem;
    EXPECT_EQ(journal.failures.back().kind, FailureKind::kNoAria2);
    EXPECT_EQ(journal.failures.back().file_name.text, name);
    EXPECT_NE(journal.failures.back().detail.find(session.string()), std::string::npos)
        << journal.failures.back().detail;
    EXPECT_TRUE(fs::is_symlink(session) || fs::is_fifo(session));
    fs::remove(session);
  }
  EXPECT_EQ(testing::read_file(elsewhere), "");
}

TEST_F(CidmHandOff, HandingAnEpisodeAgainKeepsOneFile) {
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  ASSERT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  EXPECT_TRUE(testing::wait_until([&] {
    const nlohmann::json ended = stopped();
    return ended.size() == 2 && ended[1]["status"] == "complete";
  }));
  EXPECT_EQ(book_files(), std::vector<std::string>{"1.mp3"});
  EXPECT_EQ(testing::read_file(book_folder() / "1.mp3"), audio(1));

  // Again while the first transfer still runs: the server holds it after 100 bytes until the
  // test releases it. The second one may fail, but it stores no file of its own.
  ASSERT_EQ(send("held/b.mp3", "2.mp3"), 0);
  ASSERT_TRUE(testing::wait_until([&] {
    const nlohmann::json active = own_rpc(
        "aria2.tellActive", nlohmann::json::array({nlohmann::json::array({"totalLength"})}));
    return active.contains("result") && active["result"].size() == 1 &&
           active["result"][0]["totalLength"] == std::to_string(audio(2).size());
  }));
  ASSERT_EQ(send("b.mp3", "2.mp3"), 0);
  EXPECT_TRUE(testing::wait_until([&] { return stopped().size() == 3; }));
  testing::write_file(served() / "release", "");
  EXPECT_TRUE(arrived(book_folder() / "2.mp3", audio(2)));
  EXPECT_TRUE(testing::wait_until([&] { return stopped().size() == 4; }));
  EXPECT_EQ(book_files(), (std::vector<std::string>{"1.mp3", "2.mp3"}));
}

// A server announcing far more than it sends gets no disk reserved for what it announced.
TEST_F(CidmHandOff, AnnouncedLengthReservesNoDisk) {
  ASSERT_EQ(send("cut-short", "1.mp3"), 0);
  // It ends in an error once aria2 has read the 16 bytes and met the end of the connection; any
  // reservation happens before the first byte is read.
  ASSERT_TRUE(testing::wait_until([&] { return stopped().size() == 1; }));
  struct stat file {};
  ASSERT_EQ(::stat((book_folder() / "1.mp3").c_str(), &file), 0);
  EXPECT_LT(file.st_blocks * 512, 1 << 20);
}

// A redirect of an http address to ftp: or sftp: reaches no server at the redirect's address.
TEST_F(CidmHandOff, RedirectToFtpOrSftpReachesNoServer) {
  const Impostor server(temp_.path() / "file-server.log");
  std::size_t ended = 0;
  for (const char* scheme : {"ftp", "sftp"}) {
    SCOPED_TRACE(scheme);
    const std::string target =
        std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/a.mp3";
    ASSERT_EQ(send("redirect?to=" + target, std::string(scheme) + ".mp3"), 0);
    EXPECT_TRUE(testing::wait_until([&] { return stopped().size() == ended + 1; }));
    ended = stopped().size();
    EXPECT_TRUE(server.received().empty()) << server.received();
  }
}

// A settings file whose daemon is gone, or is not the program on its port: the program there gets
// neither the secret nor an address, and a daemon of the library's own takes the download. The
// recorded process is stopped only when it is the library's aria2.
TEST_F(CidmHandOff, LeftoverSettingsNeverReachAnotherProgramOnTheirPort) {
  // Logs another user can write to (an impostor may run as another user).
  const TempFolder logs;
  fs::permissions(logs.path(), fs::perms::all);
  const std::string old_secret(64, 'c');
  const std::string settings_argument = "--conf-path=" + (state() / "aria2.conf").string();
  fs::create_directories(state());
  fs::permissions(state(), fs::perms::owner_all);
  const auto leave_settings = [&](int port) {
    testing::write_file(state() / "aria2.conf", "rpc-listen-port=" + std::to_string(port) +
                                                    "\nrpc-secret=" + old_secret + "\n");
    fs::permissions(state() / "aria2.conf", fs::perms::owner_read | fs::perms::owner_write);
  };
  // What the settings were left with: an impostor on their port and a recorded process.
  struct Leftovers {
    std::unique_ptr<Impostor> impostor;
    std::unique_ptr<ChildProcess> process;
    pid_t pid = 0;
  };
  struct Case {
    const char* what;
    std::function<Leftovers(const fs::path& log)> make;
    bool stopped;  // whether the recorded process is to be gone afterwards
  };
  std::vector<Case> cases = {
      {"daemon gone",
       [&](const fs::path& log) {
         Leftovers left;
         left.impostor = std::make_unique<Impostor>(log);
         leave_settings(left.impostor->port());
         left.pid = ChildProcess({"/bin/true"}, false).pid();  // ended and reaped
         return left;
       },
       true},
      {"its id taken by an unrelated program",
       [&](const fs::path& log) {
         Leftovers left;
         left.impostor = std::make_unique<Impostor>(log);
         leave_settings(left.impostor->port());
         left.process =
             std::make_unique<ChildProcess>(std::vector<std::string>{"/bin/sleep", "60"}, false);
         left.pid = left.process->pid();
         return left;
       },
       false},
      {"its aria2 left listening on [::1] alone",
       [&](const fs::path& log) {
         Leftovers left;
         left.impostor = std::make_unique<Impostor>(log);
         const int port = left.impostor->port();
         leave_settings(port);
         left.process = std::make_unique<ChildProcess>(
             std::vector<std::string>{CIDM_ARIA2C, settings_argument, "--enable-rpc=true",
                                      "--rpc-listen-all=false", "--quiet=true"},
             false);
         left.pid = left.process->pid();
         EXPECT_TRUE(testing::wait_until(
             [&] { return testing::listening_addresses(port).size() == 2; }, 5s));
         return left;
       },
       true},
  };
  // A program of another user, named like the daemon and holding the port itself: only root can
  // make one here (and only root could read its descriptors).
  if (::geteuid() == 0 && fs::exists("/usr/bin/setpriv") && fs::exists("/usr/bin/python3")) {
    cases.push_back({"another user's program named like the daemon",
                     [&](const fs::path& log) {
                       Leftovers left;
                       left.impostor = std::make_unique<Impostor>(
                           log,
                           std::vector<std::string>{"/usr/bin/setpriv", "--reuid=65534",
                                                    "--regid=65534", "--clear-groups",
                                                    "/usr/bin/python3"},
                           std::vector<std::string>{settings_argument, "--enable-rpc=true"});
                       leave_settings(left.impostor->port());
                       left.pid = left.impostor->pid();
                       return left;
                     },
                     false});
  }
  int episode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Leftovers left = c.make(logs.path() / (std::to_string(episode) + ".log"));
    testing::write_file(state() / "aria2.pid", std::to_string(left.pid) + "\n");
    fs::permissions(state() / "aria2.pid", fs::perms::owner_read | fs::perms::owner_write);

    const std::string name = std::to_string(++episode) + ".mp3";
    EXPECT_EQ(send("a.mp3", name), 0);
    EXPECT_TRUE(arrived(book_folder() / name, audio(1)));
    EXPECT_TRUE(left.impostor->received().empty()) << left.impostor->received();
    EXPECT_NE(own_port(), left.impostor->port());
    EXPECT_NE(settings_value(own_settings(), "rpc-secret"), old_secret);
    EXPECT_NE(own_daemon_pid(), left.pid);
    EXPECT_TRUE(testing::wait_until([&] { return process_alive(left.pid) != c.stopped; }));
    // The next case starts from its own leftovers.
    if (const std::optional<pid_t> pid = own_daemon_pid(); pid && *pid != left.pid) {
      testing::kill_and_wait(*pid);
    }
  }
}

// Another program takes the port the library chose before aria2 can bind it: it gets neither the
// secret nor an address, and the library starts aria2 again on another port.
TEST_F(CidmHandOff, PortTakenAtStartNeverGetsTheSecret) {
  // aria2c as the library starts it, except that at its first start an impostor takes the port
  // of the settings file first.
  const fs::path bin = temp_.path() / "bin";
  fs::create_directory(bin);
  const fs::path impostor_log = temp_.path() / "impostor.log";
  const fs::path impostor_port = temp_.path() / "impostor.port";
  const fs::path impostor_pid = temp_.path() / "impostor.pid";
  testing::write_file(impostor_log, "");
  testing::write_file(
      bin / "aria2c",
      "#!/bin/sh\n"
      "if [ ! -e '" +
          impostor_pid.string() +
          "' ]; then\n"
          "  for argument; do\n"
          "    case $argument in --conf-path=*) settings=${argument#--conf-path=};; esac\n"
          "  done\n"
          "  port=$(sed -n 's/^rpc-listen-port=//p' \"$settings\")\n"
          "  '" CIDM_PYTHON "' -B '" CIDM_IMPOSTOR "' \"$port\" '" +
          impostor_log.string() + "' > '" + impostor_port.string() +
          "' &\n"
          "  echo $! > '" +
          impostor_pid.string() +
          "'\n"
          "  tries=0\n"
          "  while [ ! -s '" +
          impostor_port.string() +
          "' ] && [ $tries -lt 500 ]; do\n"
          "    sleep 0.01; tries=$((tries + 1))\n"
          "  done\n"
          "fi\n"
          "exec '" CIDM_ARIA2C "' \"$@\"\n");
  fs::permissions(bin / "aria2c", fs::perms::owner_all);
  struct StopImpostor {
    fs::path pid_file;
    ~StopImpostor() {
      const std::string pid = testing::read_file(pid_file);
      if (!pid.empty()) testing::kill_and_wait(std::stoi(pid));
    }
  } stop_impostor{impostor_pid};
  const ScopedVariable path("PATH", bin.string() + ":" + ::getenv("PATH"));

  EXPECT_EQ(send("a.mp3", "1.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  ASSERT_FALSE(testing::read_file(impostor_port).empty()) << "the impostor did not take the port";
  EXPECT_TRUE(testing::read_file(impostor_log).empty()) << testing::read_file(impostor_log);
  EXPECT_NE(own_port(), std::stoi(testing::read_file(impostor_port)));
}

// The daemon ends between its proof and a call, and another program takes its port at once (a
// race made certain here by keeping the proof): that program gets the connection and nothing on
// it, and the next hand-off goes to a new daemon.
TEST_F(CidmHandOff, DaemonEndedAfterItsProofGetsNoCallThroughItsPort) {
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  ASSERT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  const std::optional<OwnDaemon> daemon = proven_daemon(state().string());
  ASSERT_TRUE(daemon.has_value());
  const int port = daemon->settings.port;
  const MaySend reaches = reaches_daemon(*daemon, state().string());
  EXPECT_TRUE(reaches("127.0.0.1", port));
  EXPECT_FALSE(reaches("127.0.0.2", port));
  EXPECT_FALSE(reaches("::1", port));
  EXPECT_FALSE(reaches("127.0.0.1", server_port_));

  testing::kill_and_wait(daemon->pid);
  const Impostor impostor(temp_.path() / "impostor.log", {CIDM_PYTHON}, {}, port);
  ASSERT_EQ(impostor.port(), port);
  EXPECT_FALSE(reaches("127.0.0.1", port));

  const Download download{address("b.mp3"), book_folder().string(), "2.mp3", kUserAgent};
  struct Case {
    const char* what;
    std::function<RpcResult()> call;
  };
  const Case cases[] = {
      {"a hand-off",
       [&] { return queue_in_proven_daemon(*daemon, state().string(), download, Deadline(5s)); }},
      {"a call",
       [&] {
         return call_proven_daemon(*daemon, state().string(), "aria2.tellActive",
                                   nlohmann::json::array(), Deadline(5s))
             .outcome;
       }},
  };
  std::size_t connections = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RpcResult result = c.call();
    EXPECT_EQ(result.verdict, Verdict::kUnusable);
    EXPECT_NE(result.detail.find("nothing was sent"), std::string::npos) << result.detail;
    ++connections;
    EXPECT_TRUE(testing::wait_until(
        [&] { return count_of(impostor.received(), "<connection>") == connections; }, 5s));
    EXPECT_EQ(impostor.received().find(daemon->settings.secret), std::string::npos)
        << impostor.received();
    EXPECT_EQ(impostor.received().find("POST"), std::string::npos) << impostor.received();
  }

  ASSERT_EQ(send("b.mp3", "2.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "2.mp3", audio(2)));
  EXPECT_NE(own_port(), port);
  EXPECT_EQ(impostor.received().find("POST"), std::string::npos) << impostor.received();
}

TEST_F(CidmHandOff, ConfiguredAria2TakesTheDownloads) {
  const TestAria2 nas("nas-secret-42");
  const ScopedVariable rpc_address("QUELVOR_ARIA2_RPC", nas.url());
  const ScopedVariable rpc_secret("QUELVOR_ARIA2_SECRET", "nas-secret-42");
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0]["user_agent"], kUserAgent);
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
}

// The settings file names the aria2 and its secret, its mistakes are told once per run, and a
// set but empty QUELVOR_ARIA2_RPC wins over it (the own aria2 takes the download).
TEST_F(CidmHandOff, SettingsFileNamesTheAria2AndTheEnvironmentWins) {
  const TestAria2 nas("file-secret-8");
  const fs::path settings = temp_.path() / "config" / "quelvor" / "settings.ini";
  fs::create_directories(settings.parent_path());
  testing::write_file(settings, "[aria2]\nrpc = " + nas.url() +
                                    "\nsecret = file-secret-8\n[downloads]\nwindw = no\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send("a.mp3", "1.mp3"), 0);
  EXPECT_EQ(send("b.mp3", "2.mp3"), 0);
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(arrived(book_folder() / "1.mp3", audio(1)));
  EXPECT_TRUE(arrived(book_folder() / "2.mp3", audio(2)));
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));  // the own aria2 was not needed
  EXPECT_EQ(count_of(messages, "CIDM: " + settings.string() + ":5: unknown key \"windw\""), 1u)
      << messages;

  const ScopedVariable rpc_address("QUELVOR_ARIA2_RPC", "");
  EXPECT_EQ(send("a.mp3", "3.mp3"), 0);
  EXPECT_TRUE(arrived(book_folder() / "3.mp3", audio(1)));
  EXPECT_TRUE(own_daemon_pid().has_value());
}

// A named aria2 that cannot be used fails each hand-off, with the reason journalled where the
// window shows it, and nothing lands on this machine. It is asked once for a book: the later
// hand-offs fail at once with the same reason. Once it can be used (here: the settings give the
// right secret), the episode handed again is queued there and no longer shows as failed.
TEST_F(CidmHandOff, UnusableNamedAria2FailsTheHandOffWithTheReason) {
  const TestAria2 nas("right-secret-7");
  struct Case {
    const char* what;
    std::string url;
    std::string secret;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"wrong secret", nas.url(), "wrong-secret-9", "the secret was not accepted"},
      {"nothing listening", "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/jsonrpc",
       "unheard-secret-3", ""},
      {"no RPC interface", "http://127.0.0.1:" + std::to_string(server_port_) + "/jsonrpc",
       "plain-server-secret-5", ""},
  };
  int episode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedVariable rpc_address("QUELVOR_ARIA2_RPC", c.url);
    const ScopedVariable rpc_secret("QUELVOR_ARIA2_SECRET", c.secret);
    const std::vector<std::string> names = {std::to_string(++episode) + ".mp3",
                                            std::to_string(++episode) + ".mp3"};
    ::testing::internal::CaptureStderr();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("a.mp3", names[0]), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("b.mp3", names[1]), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.find(c.secret), std::string::npos) << messages;

    const JournalContents journal = read_journal(state().string());
    ASSERT_GE(journal.failures.size(), 2u) << journal.problem;
    for (std::size_t i = 0; i < 2; ++i) {
      const FailedHandOff& failure = journal.failures[journal.failures.size() - 2 + i];
      EXPECT_EQ(failure.kind, FailureKind::kNoAria2);
      EXPECT_EQ(failure.file_name.text, names[i]);
      EXPECT_NE(failure.detail.find("the aria2 of QUELVOR_ARIA2_RPC cannot be used ("),
                std::string::npos)
          << failure.detail;
      EXPECT_NE(failure.detail.find(c.why), std::string::npos) << failure.detail;
      EXPECT_EQ(failure.detail.find(c.secret), std::string::npos) << failure.detail;
    }
  }
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
  EXPECT_TRUE(requests().empty());

  const fs::path settings = temp_.path() / "config" / "quelvor" / "settings.ini";
  fs::create_directories(settings.parent_path());
  testing::write_file(settings, "[aria2]\nrpc = " + nas.url() + "\nsecret = wrong-secret-4\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send("a.mp3", "again.mp3"), 2);
  testing::write_file(settings, "[aria2]\nrpc = " + nas.url() + "\nsecret = right-secret-7\n");
  EXPECT_EQ(send("a.mp3", "again.mp3"), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(arrived(book_folder() / "again.mp3", audio(1)));
  for (const FailedHandOff& failure : read_journal(state().string()).failures) {
    EXPECT_NE(failure.file_name.text, "again.mp3");
  }
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
}

// With "fallback = local" (in the settings file, or QUELVOR_ARIA2_FALLBACK with the variable's
// address), the own aria2 takes the hand-offs the named one cannot, and each is noted in the
// journal, not as a failure; a later hand-off of the episode that is queued clears its note.
TEST_F(CidmHandOff, LocalFallbackQueuesInTheOwnAria2AndNotesIt) {
  const fs::path settings = temp_.path() / "config" / "quelvor" / "settings.ini";
  fs::create_directories(settings.parent_path());
  const auto unheard = [] {
    return "http://127.0.0.1:" + std::to_string(testing::free_port()) + "/jsonrpc";
  };
  struct Case {
    const char* what;
    std::string settings_text;
    std::optional<std::string> rpc_variable;
    std::optional<std::string> fallback_variable;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"the settings file", "[aria2]\nrpc = " + unheard() + "\nfallback = local\n", std::nullopt,
       std::nullopt, settings.string()},
      {"the variables", "[aria2]\nfallback = none\n", unheard(), "local", "QUELVOR_ARIA2_RPC"},
  };
  int episode = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(settings, c.settings_text);
    const ScopedVariable rpc_address("QUELVOR_ARIA2_RPC", c.rpc_variable);
    const ScopedVariable fallback("QUELVOR_ARIA2_FALLBACK", c.fallback_variable);
    const std::vector<std::string> names = {std::to_string(++episode) + ".mp3",
                                            std::to_string(++episode) + ".mp3"};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(send("a.mp3", names[0]), 0);
    EXPECT_EQ(send("b.mp3", names[1]), 0);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_of(messages, "cannot be used"), 1u) << messages;
    EXPECT_TRUE(arrived(book_folder() / names[0], audio(1)));
    EXPECT_TRUE(arrived(book_folder() / names[1], audio(2)));

    JournalContents journal = read_journal(state().string());
    ASSERT_EQ(journal.failures.size(), 2u) << journal.problem;
    for (std::size_t i = 0; i < 2; ++i) {
      const FailedHandOff& note = journal.failures[i];
      EXPECT_EQ(note.kind, FailureKind::kWentLocal);
      EXPECT_FALSE(is_failure(note.kind));
      EXPECT_EQ(note.file_name.text, names[i]);
      EXPECT_EQ(note.detail.rfind("the aria2 of " + c.source + " cannot be used (", 0), 0u)
          << note.detail;
      EXPECT_TRUE(note.detail.ends_with("; queued in the local aria2")) << note.detail;
    }

    // The first episode queued again, here straight in the own aria2: its note goes.
    const ScopedVariable own_only("QUELVOR_ARIA2_RPC", "");
    EXPECT_EQ(send("a.mp3", names[0]), 0);
    journal = read_journal(state().string());
    ASSERT_EQ(journal.failures.size(), 1u) << journal.problem;
    EXPECT_EQ(journal.failures[0].file_name.text, names[1]);
    ASSERT_TRUE(remove_episode_from_journal(state().string(), journal.failures[0]).empty());
  }
}

TEST_F(CidmHandOff, SecretNeverShownEvenWhenAServerEchoesIt) {
  const ScopedVariable rpc_address("QUELVOR_ARIA2_RPC",
                                   "http://127.0.0.1:" + std::to_string(server_port_) + "/echo");
  // The echo holds the request's text, where JSON escaped the quote, the backslash and the
  // control character.
  const std::vector<std::string> secrets = {"hush-0123456789", "hush\"01\\23",
                                            "hush\x01"
                                            "0123"};
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const std::string& secret = secrets[i];
    SCOPED_TRACE(nlohmann::json(secret).dump());
    std::string without_controls = secret;
    std::erase_if(without_controls, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
    const std::string escaped = nlohmann::json(secret).dump();
    const std::vector<std::string> shown_forms = {without_controls,
                                                  escaped.substr(1, escaped.size() - 2)};
    const ScopedVariable rpc_secret("QUELVOR_ARIA2_SECRET", secret);
    const std::string file_name = std::to_string(i + 1) + ".mp3";
    ::testing::internal::CaptureStderr();
    const int result = send("a.mp3", file_name);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(result, 0);
    EXPECT_NE(messages.find("refused"), std::string::npos) << messages;
    EXPECT_NE(messages.find("token:***"), std::string::npos) << messages;
    // The journal keeps the refusal for the downloads window, masked as the message is.
    const JournalContents journal = read_journal(state().string());
    ASSERT_EQ(journal.failures.size(), i + 1) << journal.problem;
    const FailedHandOff& failure = journal.failures.back();
    EXPECT_EQ(failure.kind, FailureKind::kRefusedByAria2);
    EXPECT_EQ(failure.address.text, address("a.mp3"));
    EXPECT_EQ(failure.file_name.text, file_name);
    EXPECT_NE(failure.detail.find("token:***"), std::string::npos) << failure.detail;
    for (const std::string& form : shown_forms) {
      EXPECT_EQ(messages.find(form), std::string::npos) << messages;
      EXPECT_EQ(failure.detail.find(form), std::string::npos) << failure.detail;
    }
  }
}

TEST_F(CidmHandOff, MissingOrHostileArgumentsQueueNothing) {
  const std::string good = address("a.mp3");
  const std::string folder = save_folder();
  const std::string climbing = temp_.path().string() + "\\..\\..\\etc\\";
  struct Case {
    const char* what;
    const char* address;
    const char* folder;
    const char* file_name;
    const char* user_agent;
  };
  const std::vector<Case> cases = {
      {"every text null", nullptr, nullptr, nullptr, nullptr},
      {"null address", nullptr, folder.c_str(), "1.mp3", kUserAgent},
      {"empty address", "", folder.c_str(), "1.mp3", kUserAgent},
      {"null file name", good.c_str(), folder.c_str(), nullptr, kUserAgent},
      {"file name climbing out", good.c_str(), folder.c_str(), "../../x.mp3", kUserAgent},
      {"file name ..", good.c_str(), folder.c_str(), "..", kUserAgent},
      {"folder climbing out", good.c_str(), climbing.c_str(), "1.mp3", kUserAgent},
      {"header in the user agent", good.c_str(), folder.c_str(), "1.mp3", "UA\r\nCookie: a=b"},
      {"magnet link", "magnet:?xt=urn:btih:0000000000000000000000000000000000000000",
       folder.c_str(), "1.mp3", kUserAgent},
  };
  ::testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(library_function()(c.address, nullptr, nullptr, nullptr, nullptr, nullptr, c.folder,
                                 c.file_name, c.user_agent, 0),
              0);
  }
  const std::string messages = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_of(messages, "CIDM: download not queued"), cases.size()) << messages;
  // No aria2 was asked: no daemon was started and nothing was fetched.
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
  EXPECT_FALSE(fs::exists(state() / "aria2.conf"));
  EXPECT_TRUE(requests().empty());
  // Each refusal is in the journal, in order, with the texts as they came.
  const JournalContents journal = read_journal(state().string());
  ASSERT_EQ(journal.failures.size(), cases.size()) << journal.problem;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const FailedHandOff& failure = journal.failures[i];
    EXPECT_EQ(failure.kind, FailureKind::kRefusedArguments);
    EXPECT_EQ(failure.address.text, cases[i].address != nullptr ? cases[i].address : "");
    EXPECT_EQ(failure.file_name.text, cases[i].file_name != nullptr ? cases[i].file_name : "");
    EXPECT_NE(failure.detail.find("download not queued"), std::string::npos) << failure.detail;
  }
}

TEST_F(CidmHandOff, NoAria2AtAllFailsWithinTheBound) {
  const fs::path empty_bin = temp_.path() / "bin";
  fs::create_directory(empty_bin);
  const fs::path open_state = temp_.path() / "open-state";
  fs::create_directory(open_state);
  fs::permissions(open_state, fs::perms::all);
  struct Case {
    const char* what;
    std::string path;
    std::string state_folder;
  };
  const std::vector<Case> cases = {
      {"no aria2c on PATH", empty_bin.string(), state().string()},
      {"state folder others can write in", ::getenv("PATH"), open_state.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedVariable path("PATH", c.path);
    const ScopedVariable state_folder("QUELVOR_ARIA2_STATE", c.state_folder);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(send("a.mp3", "1.mp3"), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    const std::string messages = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("no aria2 can take the download"), std::string::npos);
    EXPECT_FALSE(fs::exists(fs::path(c.state_folder) / "aria2.pid"));
    // Journalled where the state folder can be used; said where it cannot.
    const JournalContents journal = read_journal(c.state_folder);
    if (c.state_folder == state().string()) {
      ASSERT_EQ(journal.failures.size(), 1u) << journal.problem;
      EXPECT_EQ(journal.failures[0].kind, FailureKind::kNoAria2);
      EXPECT_EQ(journal.failures[0].file_name.text, "1.mp3");
    } else {
      EXPECT_TRUE(journal.failures.empty());
      EXPECT_NE(messages.find("could not be journalled"), std::string::npos) << messages;
    }
  }
  EXPECT_TRUE(requests().empty());
}

// An episode queued at last no longer shows as failed through its older records; the other
// episodes' records stay.
TEST_F(CidmHandOff, QueuedEpisodeLeavesNoOlderFailureInTheJournal) {
  {
    const fs::path empty_bin = temp_.path() / "bin";
    fs::create_directory(empty_bin);
    const ScopedVariable path("PATH", empty_bin.string());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(send("a.mp3", "1.mp3"), 2);
    EXPECT_EQ(send("a.mp3", "1.mp3"), 2);
    EXPECT_EQ(send("b.mp3", "2.mp3"), 2);
    ::testing::internal::GetCapturedStderr();
  }
  ASSERT_EQ(read_journal(state().string()).failures.size(), 3u);
  ASSERT_EQ(send("a.mp3", "1.mp3"), 0);
  const JournalContents journal = read_journal(state().string());
  ASSERT_EQ(journal.failures.size(), 1u) << journal.problem;
  EXPECT_EQ(journal.failures[0].file_name.text, "2.mp3");
}

}  // namespace
}  // namespace quelvor::cidm
