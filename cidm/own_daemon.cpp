#include "own_daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/ascii.h"
#include "descriptor.h"
#include "detached_process.h"
#include "private_file.h"
#include "state_folder.h"

namespace quelvor::cidm {
namespace {

using namespace std::chrono_literals;

constexpr Timeouts kLocalTimeouts{1000ms, 3000ms};
constexpr std::chrono::milliseconds kStartWait = 5s;
constexpr std::chrono::milliseconds kLockWait = 6s;
constexpr std::chrono::milliseconds kPollInterval = 50ms;
constexpr std::size_t kSecretBytes = 32;
// Each start on a port another program took meanwhile ends at once and costs a few
// milliseconds; the hand-off's time bound caps the attempts as well.
constexpr int kStartAttempts = 3;
// How often aria2 saves its queue (only when it changed): a daemon killed without warning loses
// at most the changes of the last second.
constexpr int kSessionSaveSeconds = 1;
// How long a daemon being replaced is given to end, and so to save its queue, before the new one
// loads it.
constexpr std::chrono::milliseconds kStopWait = 1s;

Endpoint local_endpoint(const DaemonSettings& settings) {
  return {"http://127.0.0.1:" + std::to_string(settings.port) + "/jsonrpc", settings.secret};
}

// The argument by which the daemon of the state folder is known among processes.
std::string settings_argument(const std::string& folder) {
  return "--conf-path=" + folder + "/" + kConfigFile;
}

// Reads a small file of the user's that nobody else can read or write.
std::optional<std::string> read_private_file(const std::string& path) {
  return read_state_file(path, {.max_bytes = 4096}).content_if_read();
}

std::optional<int> parse_number(std::string_view text) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_secret_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!(ascii::is_digit(c) || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The port and secret of the settings file aria2 was started with.
std::optional<DaemonSettings> read_settings(const std::string& folder) {
  const std::optional<std::string> content = read_private_file(folder + "/" + kConfigFile);
  if (!content) return std::nullopt;
  DaemonSettings settings;
  std::size_t start = 0;
  while (start < content->size()) {
    std::size_t end = content->find('\n', start);
    if (end == std::string::npos) end = content->size();
    const std::string_view line = std::string_view(*content).substr(start, end - start);
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view key = line.substr(0, equals);
      const std::string_view value = line.substr(equals + 1);
      if (key == "rpc-listen-port") settings.port = parse_number(value).value_or(0);
      if (key == "rpc-secret") settings.secret = value;
    }
    start = end + 1;
  }
  if (settings.port <= 0 || settings.port > 65535 || !is_secret_text(settings.secret)) {
    return std::nullopt;
  }
  return settings;
}

std::optional<std::string> random_secret() {
  std::array<unsigned char, kSecretBytes> bytes{};
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    done += static_cast<std::size_t>(got);
  }
  constexpr char kDigits[] = "0123456789abcdef";
  std::string secret;
  for (unsigned char b : bytes) {
    secret += kDigits[b >> 4];
    secret += kDigits[b & 0x0F];
  }
  return secret;
}

// A port that nothing listens on at 127.0.0.1 now.
std::optional<int> free_loopback_port() {
  Descriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (probe.get() < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ntohs(address.sin_port);
}

// Held while the state is looked at and a daemon started, so that two programs at once start
// one daemon. Waits at most `wait` for another holder.
class StateLock {
 public:
  StateLock(const std::string& folder, std::chrono::milliseconds wait)
      : file_(::open((folder + "/" + kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                     0600)) {
    if (file_.get() < 0) return;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (true) {
      if (::flock(file_.get(), LOCK_EX | LOCK_NB) == 0) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= end) return;
      std::this_thread::sleep_for(kPollInterval);
    }
  }
  ~StateLock() {
    if (held_) ::flock(file_.get(), LOCK_UN);
  }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  bool held() const { return held_; }

 private:
  Descriptor file_;
  bool held_ = false;
};

std::optional<pid_t> recorded_pid(const std::string& folder) {
  const std::optional<std::string> content = read_private_file(folder + "/" + kPidFile);
  if (!content) return std::nullopt;
  std::string_view text = *content;
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const std::optional<int> pid = parse_number(text);
  if (!pid || *pid <= 0) return std::nullopt;
  return *pid;
}

}  // namespace

// The daemon recorded in the state folder, when it is shown to be the process listening on the
// port of the settings file: the secret and the addresses go to no other.
std::optional<OwnDaemon> proven_daemon(const std::string& folder) {
  const std::optional<DaemonSettings> settings = read_settings(folder);
  const std::optional<pid_t> pid = recorded_pid(folder);
  if (!settings || !pid) return std::nullopt;
  const std::optional<unsigned long> socket =
      listening_socket_of(*pid, settings->port, settings_argument(folder));
  if (!socket) return std::nullopt;
  return OwnDaemon{*pid, *settings, *socket};
}

// A listening socket stays so until its process closes it, never listens again once closed, and
// while it listens on 127.0.0.1 at its port no other program can take connections there. So when
// the socket the daemon was proven by still listens once the connection is made, and the
// connection's server end is that address, the connection is the daemon's.
MaySend reaches_daemon(const OwnDaemon& daemon, const std::string& folder) {
  return [daemon, argument = settings_argument(folder)](std::string_view server_address,
                                                        int server_port) {
    return server_address == "127.0.0.1" && server_port == daemon.settings.port &&
           listening_socket_of(daemon.pid, daemon.settings.port, argument) == daemon.socket;
  };
}

namespace {

// Sends requests to the daemon only over a connection shown to reach it: the daemon may end
// between its proof and the call, and another program take its port.
Transport through_proof(const OwnDaemon& daemon, const std::string& folder) {
  return [may_send = reaches_daemon(daemon, folder)](
             const std::string& url, const std::string& body, Timeouts timeouts,
             const Deadline& deadline, std::size_t max_answer_bytes) {
    return post_json(url, body, timeouts, deadline, max_answer_bytes, may_send);
  };
}

// Whether the daemon still listens on the socket it was proven by: after a call, that it is
// still there to carry out what it accepted.
bool still_listening(const OwnDaemon& daemon, const std::string& folder) {
  return listening_socket_of(daemon.pid, daemon.settings.port, settings_argument(folder)) ==
         daemon.socket;
}

}  // namespace

RpcResult queue_in_proven_daemon(const OwnDaemon& daemon, const std::string& folder,
                                 const Download& download, const Deadline& deadline) {
  RpcResult result = add_uri(local_endpoint(daemon.settings), download, kLocalTimeouts, deadline,
                             through_proof(daemon, folder));
  if (result.verdict != Verdict::kUnusable && !still_listening(daemon, folder)) {
    return {Verdict::kUnusable, "the daemon no longer listens on its port"};
  }
  return result;
}

RpcAnswer call_proven_daemon(const OwnDaemon& daemon, const std::string& folder,
                             const std::string& method, nlohmann::json params,
                             const Deadline& deadline, std::size_t max_answer_bytes) {
  RpcAnswer answer =
      call_method(local_endpoint(daemon.settings), method, std::move(params), kLocalTimeouts,
                  deadline, max_answer_bytes, through_proof(daemon, folder));
  if (answer.outcome.verdict != Verdict::kUnusable && !still_listening(daemon, folder)) {
    return {{Verdict::kUnusable, "the daemon no longer listens on its port"}, {}};
  }
  return answer;
}

namespace {

// Stops the daemon recorded in the state folder when it still runs but no longer serves: it is
// stopped only when it is the user's and its command line shows it is the aria2 started with this
// folder's settings. It is given a moment to end, and so to save its queue before the next daemon
// loads it.
void stop_recorded_daemon(const std::string& folder, const Deadline& deadline) {
  const std::optional<pid_t> pid = recorded_pid(folder);
  if (!pid || !own_process_with_argument(*pid, settings_argument(folder))) return;
  ::kill(*pid, SIGTERM);
  const Deadline ended_by(std::min(kStopWait, deadline.left()));
  while (ended_by.left().count() > 0 && process_alive(*pid)) {
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The saved queue, made ready before aria2 reads it.
struct Session {
  std::string path;
  bool holds_downloads = false;  // not empty: aria2 loads downloads from it
  std::string problem;           // why aria2 cannot be started with it; empty when it can
};

// Creates the session's folder (mode 0700) and file (mode 0600, empty) when missing, and insists
// that they are the user's and that the file is a regular one: aria2 would wait for good on a
// FIFO at start and follow a link, and a file of another user is not the user's queue. What is
// in the way is not removed, and no daemon starts: the user is told where it is.
Session prepare_session(const std::string& folder) {
  Session session{folder + "/" + kSessionFile, false, {}};
  const std::string session_folder = folder + "/" + kSessionFolder;
  if (::mkdir(session_folder.c_str(), 0700) != 0 && errno != EEXIST) {
    session.problem = "cannot create the folder " + session_folder + " of the saved queue";
    return session;
  }
  const Descriptor directory(
      ::open(session_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (directory.get() < 0 || ::fstat(directory.get(), &info) != 0 || info.st_uid != ::geteuid() ||
      ((info.st_mode & 077) != 0 && ::fchmod(directory.get(), 0700) != 0)) {
    session.problem = session_folder + " is not a folder of the user's (move it away)";
    return session;
  }
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOCTTY: a terminal never
  // becomes this process's.
  const Descriptor file(
      ::openat(directory.get(), "aria2.session",
               O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_uid != ::geteuid() ||
      ((info.st_mode & 077) != 0 && ::fchmod(file.get(), 0600) != 0)) {
    session.problem = "the saved queue " + session.path +
                      " is not a regular file of the user's that can be read (move it away)";
    return session;
  }
  session.holds_downloads = info.st_size > 0;
  // aria2 saves into "<file>__temp", following a link and waiting on a FIFO there, then renames
  // it over the file: what is left there (a save cut short) goes.
  ::unlinkat(directory.get(), "aria2.session__temp", 0);
  return session;
}

struct Started {
  std::optional<OwnDaemon> daemon;
  std::string problem;
};

Started start_daemon(const std::string& folder, const Deadline& deadline) {
  const std::optional<std::string> aria2c = find_program("aria2c");
  if (!aria2c) return {std::nullopt, "aria2c is not on PATH"};
  const Session session = prepare_session(folder);
  if (!session.problem.empty()) return {std::nullopt, session.problem};
  const std::string config_path = folder + "/" + kConfigFile;
  // The secret goes to aria2 in its settings file, never on its command line, where every user
  // of the machine could read it. Without IPv6, aria2 ends when another program holds
  // 127.0.0.1 at its port, instead of listening on [::1] alone.
  const std::vector<std::string> arguments = {
      *aria2c,
      settings_argument(folder),
      "--enable-rpc=true",
      "--rpc-listen-all=false",
      "--disable-ipv6=true",
      "--continue=true",
      "--follow-torrent=false",
      "--follow-metalink=false",
      "--quiet=true",
      // The queue survives the daemon: what is unfinished or failed when it ends (or at its last
      // save) comes back in the next one, which resumes it; a finished download does not.
      "--input-file=" + session.path,
      "--save-session=" + session.path,
      "--save-session-interval=" + std::to_string(kSessionSaveSeconds),
  };
  std::string problem = "aria2c did not start";
  for (int attempt = 0; attempt < kStartAttempts && deadline.left().count() > 0; ++attempt) {
    // Another program may take the port between this choice and aria2's start; aria2 then ends,
    // or at least does not hold the listening socket, and the next attempt takes another port.
    const std::optional<int> port = free_loopback_port();
    const std::optional<std::string> secret = random_secret();
    if (!port || !secret) return {std::nullopt, "no free port or no random secret"};
    const DaemonSettings settings{*port, *secret};
    const std::string config =
        "# aria2 started by the hand-off library; it holds the RPC secret: keep it private.\n"
        "rpc-listen-port=" +
        std::to_string(settings.port) + "\nrpc-secret=" + settings.secret + "\n";
    if (!write_private_file(config_path, config)) {
      return {std::nullopt, "cannot write the settings file"};
    }
    const std::optional<pid_t> pid = start_detached(arguments);
    if (!pid) return {std::nullopt, "cannot start aria2c"};
    // Without its process id, no later hand-off could tell the daemon from another program.
    if (!write_private_file(folder + "/" + kPidFile, std::to_string(*pid) + "\n")) {
      ::kill(*pid, SIGTERM);
      return {std::nullopt, "cannot write the process id file"};
    }

    // Nothing is sent to the port before the daemon is seen to listen on it.
    const Deadline started_by(std::min(kStartWait, deadline.left()));
    while (started_by.left().count() > 0) {
      const std::optional<unsigned long> socket =
          listening_socket_of(*pid, settings.port, settings_argument(folder));
      if (socket) return {OwnDaemon{*pid, settings, *socket}, {}};
      if (!process_alive(*pid)) break;  // for instance the port was taken meanwhile
      std::this_thread::sleep_for(kPollInterval);
    }
    if (process_alive(*pid)) {
      ::kill(*pid, SIGTERM);
      return {std::nullopt, "aria2c did not listen on its port in time"};
    }
    problem = session.holds_downloads
                  ? "aria2c ended at start: its port may have been taken, or it cannot load its "
                    "saved queue " +
                        session.path +
                        " (moving that file away lets it start, without the downloads in it)"
                  : "aria2c ended at start (its port may have been taken)";
  }
  return {std::nullopt, problem};
}

}  // namespace

RpcResult queue_in_own_daemon(const Download& download, const Deadline& deadline) {
  std::optional<std::string> folder = state_folder();
  if (!folder) return {Verdict::kUnusable, "no state folder (no home folder)"};
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  std::string problem;
  if (!make_private_folder(*folder, problem)) return {Verdict::kUnusable, problem};

  const std::optional<OwnDaemon> known = proven_daemon(*folder);
  if (known) {
    RpcResult result = queue_in_proven_daemon(*known, *folder, download, deadline);
    if (result.verdict != Verdict::kUnusable) return result;
  }

  const StateLock lock(*folder, std::min(kLockWait, deadline.left()));
  if (!lock.held()) return {Verdict::kUnusable, "the state folder stayed locked"};
  // Another program may have started a daemon while this one waited for the lock.
  if (const std::optional<OwnDaemon> current = proven_daemon(*folder);
      current && current != known) {
    RpcResult result = queue_in_proven_daemon(*current, *folder, download, deadline);
    if (result.verdict != Verdict::kUnusable) return result;
  }
  // The recorded daemon cannot be shown to serve (its port may be another program's now), or
  // did not take the download: a new one with a new port and secret replaces it.
  stop_recorded_daemon(*folder, deadline);
  const Started started = start_daemon(*folder, deadline);
  if (!started.daemon) return {Verdict::kUnusable, started.problem};
  return queue_in_proven_daemon(*started.daemon, *folder, download, deadline);
}

namespace {

// The largest part of the saved queue read to tell whether it holds a download: its end, where
// the options of the last download are.
constexpr std::size_t kSessionTailBytes = 64 * 1024;

// Whether the saved queue holds a download: a line that is neither blank nor a comment. The
// file is only looked at here; the daemon's start insists on what it must be.
bool saved_queue_holds_downloads(const std::string& folder) {
  // aria2 writes the file under its umask; the folder, checked at start, keeps it private.
  const PrivateFileRead read =
      read_state_file(folder + "/" + kSessionFile,
                      {.max_bytes = kSessionTailBytes, .forbidden_mode_bits = 0, .tail = true});
  if (!read.read()) return read.outcome != PrivateFileRead::Outcome::kMissing;
  std::string_view text = read.content;
  if (read.cut) {
    // The first line may be the end of a longer one.
    const std::size_t end = text.find('\n');
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(0, end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
      line.remove_prefix(1);
    }
    if (!line.empty() && line.front() != '#') return true;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return false;
}

}  // namespace

RpcResult resume_saved_queue(const Deadline& deadline) {
  std::optional<std::string> folder = state_folder();
  if (!folder) return {Verdict::kAccepted, "no state folder: nothing saved"};
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  if (proven_daemon(*folder)) return {Verdict::kAccepted, "the daemon runs"};
  if (!saved_queue_holds_downloads(*folder)) return {Verdict::kAccepted, "nothing saved"};
  std::string problem;
  if (!make_private_folder(*folder, problem)) return {Verdict::kUnusable, problem};

  const StateLock lock(*folder, std::min(kLockWait, deadline.left()));
  if (!lock.held()) return {Verdict::kUnusable, "the state folder stayed locked"};
  // A hand-off may have started a daemon while this waited for the lock.
  if (proven_daemon(*folder)) return {Verdict::kAccepted, "the daemon runs"};
  stop_recorded_daemon(*folder, deadline);
  const Started started = start_daemon(*folder, deadline);
  if (!started.daemon) return {Verdict::kUnusable, started.problem};
  return {Verdict::kAccepted, "started with the saved queue"};
}

RpcAnswer call_own_daemon(const std::string& method, nlohmann::json params,
                          const Deadline& deadline, std::size_t max_answer_bytes) {
  std::optional<std::string> folder = state_folder();
  if (!folder) return {{Verdict::kUnusable, "no state folder (no home folder)"}, {}};
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  const std::optional<OwnDaemon> daemon = proven_daemon(*folder);
  if (!daemon) return {{Verdict::kUnusable, "the library's aria2 is not running"}, {}};
  return call_proven_daemon(*daemon, *folder, method, std::move(params), deadline,
                            max_answer_bytes);
}

}  // namespace quelvor::cidm
