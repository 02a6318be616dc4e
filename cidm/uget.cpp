#include "uget.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include "descriptor.h"
#include "detached_process.h"

extern char** environ;

namespace quelvor::cidm {
namespace {

// What the intermediate process tells the caller, one message at a time.
struct Report {
  enum What : std::int32_t { kStarted, kEnded, kRunning, kCannotStart };
  std::int32_t what = kCannotStart;
  std::int32_t value = 0;  // kStarted, kRunning: uget-gtk's id; kEnded: its wait status; errno
};

constexpr char kLeaveRunning = 'l';
constexpr char kStop = 'k';

// Milliseconds of CLOCK_MONOTONIC; async-signal-safe.
std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void send_report(int fd, Report::What what, std::int32_t value) {
  const Report report{what, value};
  while (::write(fd, &report, sizeof report) < 0 && errno == EINTR) {
  }
}

// The intermediate process, between fork and _exit: only async-signal-safe calls. It leaves the
// caller's session, starts uget-gtk as its own child and waits for it up to `limit_ms`. When
// uget-gtk has not ended by then, the caller decides (through `verdict`) whether it stays or is
// stopped; either way the intermediate ends, so that a uget-gtk left running has no parent that
// must wait for it.
[[noreturn]] void run_intermediate(char* const* argv, int null_device, int report, int verdict,
                                   std::int64_t limit_ms) {
  struct sigaction default_action {};
  sigaction(SIGCHLD, &default_action, nullptr);  // waitpid needs SIGCHLD not ignored
  if (::setsid() < 0) {
    send_report(report, Report::kCannotStart, errno);
    ::_exit(0);
  }
  const pid_t child = ::fork();
  if (child < 0) {
    send_report(report, Report::kCannotStart, errno);
    ::_exit(0);
  }
  if (child == 0) become_detached_child(argv, null_device);
  send_report(report, Report::kStarted, child);

  const std::int64_t end = monotonic_ms() + limit_ms;
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  int status = 0;
  while (true) {
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      send_report(report, Report::kEnded, status);
      ::_exit(0);
    }
    const std::int64_t left = end - monotonic_ms();
    if (left <= 0) break;
    if (process >= 0) {
      pollfd wanted{process, POLLIN, 0};
      ::poll(&wanted, 1, static_cast<int>(left));
    } else {
      const timespec pause{0, 5 * 1000000};
      ::nanosleep(&pause, nullptr);
    }
  }
  send_report(report, Report::kRunning, child);
  char answer = kLeaveRunning;
  ssize_t got = 0;
  do {
    got = ::read(verdict, &answer, 1);
  } while (got < 0 && errno == EINTR);
  if (got == 1 && answer == kStop) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

// The next report, waiting until `end` (monotonic_ms) at most.
std::optional<Report> next_report(int fd, std::int64_t end) {
  Report report;
  std::size_t have = 0;
  auto* bytes = reinterpret_cast<char*>(&report);
  while (have < sizeof report) {
    const std::int64_t left = end - monotonic_ms();
    if (left <= 0) return std::nullopt;
    pollfd wanted{fd, POLLIN, 0};
    const int ready = ::poll(&wanted, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const ssize_t got = ::read(fd, bytes + have, sizeof report - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    have += static_cast<std::size_t>(got);
  }
  return report;
}

std::string ended_detail(int status) {
  if (WIFEXITED(status)) {
    return "uget-gtk ended with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "uget-gtk was ended by signal " + std::to_string(WTERMSIG(status));
  }
  return "uget-gtk ended in an unknown way";
}

// What became of one uget-gtk: `ended` when it ended by itself (with status 0 when queued).
struct HandOver {
  UgetResult result;
  bool ended = false;
};

// Runs uget-gtk (`arguments`, the program's path first) as a child of a short-lived
// intermediate process and follows it for up to `limit`; see hand_to_uget.
HandOver run_uget_gtk(std::vector<std::string> arguments, std::chrono::milliseconds limit) {
  using Outcome = UgetResult::Outcome;
  // Everything the children need is made before fork.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2];
  int verdict[2];
  const auto cannot_start = [] {
    return HandOver{
        {Outcome::kUnavailable, std::string("cannot start uget-gtk: ") + std::strerror(errno)}};
  };
  if (null_device.get() < 0 || ::pipe2(report, O_CLOEXEC) != 0) return cannot_start();
  Descriptor report_read(report[0]);
  Descriptor report_write(report[1]);
  if (::pipe2(verdict, O_CLOEXEC) != 0) return cannot_start();
  Descriptor verdict_read(verdict[0]);
  Descriptor verdict_write(verdict[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) return cannot_start();
  if (intermediate == 0) {
    run_intermediate(argv.data(), null_device.get(), report[1], verdict[0], limit.count());
  }
  report_write.reset();
  verdict_read.reset();

  // The intermediate reports within `limit` and ends at once; the margin only covers a machine
  // too busy to run it.
  const std::int64_t end = monotonic_ms() + limit.count() + 2000;
  HandOver hand_over{{Outcome::kFailed, "uget-gtk could not be followed"}};
  std::optional<Report> message = next_report(report_read.get(), end);
  if (message && message->what == Report::kStarted) message = next_report(report_read.get(), end);
  if (!message) {
    ::kill(intermediate, SIGKILL);
  } else if (message->what == Report::kCannotStart) {
    hand_over.result = {Outcome::kUnavailable,
                        std::string("cannot start uget-gtk: ") + std::strerror(message->value)};
  } else if (message->what == Report::kEnded) {
    hand_over.ended = true;
    if (WIFEXITED(message->value) && WEXITSTATUS(message->value) == 0) {
      hand_over.result = {Outcome::kQueued, {}};
    } else {
      hand_over.result = {Outcome::kFailed, ended_detail(message->value)};
    }
  } else {
    // Still running: either the proven uGet has gone and this uget-gtk became the running uGet,
    // with the download, or it waits for an answer from a running uGet that does not come.
    const bool runs_uget = listening_socket_of(message->value, kUgetPort, "--quiet").has_value();
    const char answer = runs_uget ? kLeaveRunning : kStop;
    while (::write(verdict_write.get(), &answer, 1) < 0 && errno == EINTR) {
    }
    if (runs_uget) {
      hand_over.result = {Outcome::kQueued, {}};
    } else {
      hand_over.result = {Outcome::kFailed,
                          "uget-gtk did not end within " + std::to_string(limit.count()) +
                              " ms: the running uGet did not answer (it may still add the "
                              "download); uget-gtk was stopped"};
    }
  }
  verdict_write.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  return hand_over;
}

// Starts the user's uGet without a download (uget-gtk --quiet, left running) and waits until
// `end` (monotonic_ms) at most for a proven uGet on its port, which it puts in `proof`. When none
// is proven, the uget-gtk started is stopped and the result tells why.
UgetResult start_uget(std::string_view program, UgetProof& proof, std::int64_t end) {
  using Outcome = UgetResult::Outcome;
  const std::optional<pid_t> started = start_detached({std::string(program), "--quiet"});
  if (!started) return {Outcome::kUnavailable, "cannot start uget-gtk"};
  // Held from now on, so that stopping it can never reach another process given its id.
  const Descriptor process(static_cast<int>(::syscall(SYS_pidfd_open, *started, 0)));
  std::string why;
  while (true) {
    proof = prove_uget();
    if (proof.uget) return {Outcome::kQueued, {}};
    if (!proof.problem.empty()) {
      why = proof.problem;
      break;
    }
    // Another uget-gtk may have become the running uGet first: this one then ends at once.
    if (!process_alive(*started)) {
      proof = prove_uget();
      if (proof.uget) return {Outcome::kQueued, {}};
      why = proof.problem.empty() ? "the uget-gtk started ended without listening on port " +
                                        std::to_string(kUgetPort)
                                  : proof.problem;
      break;
    }
    if (monotonic_ms() >= end) {
      why = "the uget-gtk started did not listen on port " + std::to_string(kUgetPort) + " in time";
      break;
    }
    const timespec pause{0, 20 * 1000000};
    ::nanosleep(&pause, nullptr);
  }
  if (process.get() >= 0) ::syscall(SYS_pidfd_send_signal, process.get(), SIGTERM, nullptr, 0);
  proof = {};
  return {Outcome::kFailed, why + "; nothing was sent"};
}

}  // namespace

std::vector<std::string> uget_arguments(const Download& download) {
  std::vector<std::string> arguments = {"--quiet", "--folder=" + download.folder,
                                        "--filename=" + download.file_name};
  if (!download.user_agent.empty()) {
    arguments.push_back("--http-user-agent=" + download.user_agent);
  }
  arguments.push_back(download.address);
  return arguments;
}

bool another_users_listener(const std::vector<ListeningSocket>& listeners, uid_t uid) {
  return std::any_of(listeners.begin(), listeners.end(),
                     [uid](const ListeningSocket& socket) { return socket.owner != uid; });
}

UgetProof prove_uget() {
  const std::string where = "uGet's port 127.0.0.1:" + std::to_string(kUgetPort);
  const std::vector<ListeningSocket> listeners = loopback_listeners(kUgetPort);
  if (listeners.empty()) return {};
  if (another_users_listener(listeners, ::geteuid())) {
    return {std::nullopt, "another user's program listens on " + where};
  }
  const std::optional<pid_t> holder = own_process_holding(listeners.front().inode);
  if (!holder) return {std::nullopt, "no process of the user's is seen holding " + where};
  const std::string command_line = process_command_line(*holder);
  const std::string first_argument = command_line.substr(0, command_line.find('\0'));
  const std::string name = first_argument.substr(first_argument.rfind('/') + 1);
  if (name != "uget-gtk") {
    return {std::nullopt, "a program of the user's that is not uGet (\"" + name + "\", process " +
                              std::to_string(*holder) + ") listens on " + where};
  }
  // Every socket there must be that process's, so that no other program takes the connection.
  const std::optional<unsigned long> socket =
      listening_socket_of(*holder, kUgetPort, first_argument);
  if (!socket) return {std::nullopt, "not uGet alone listens on " + where};
  return {ProvenUget{*holder, *socket}, {}};
}

UgetResult hand_to_uget(const Download& download, std::chrono::milliseconds limit) {
  using Outcome = UgetResult::Outcome;
  const std::optional<std::string> program = find_program("uget-gtk");
  if (!program) return {Outcome::kUnavailable, "uget-gtk is not on PATH"};
  // uget-gtk hands the download to whatever listens on uGet's fixed port: only the user's proven
  // uGet may be there. When nothing listens, the user's uGet is started first without the
  // download, and the download goes to it once it is proven to listen.
  const std::int64_t end = monotonic_ms() + limit.count();
  UgetProof before = prove_uget();
  std::chrono::milliseconds hand_over_limit = limit;
  if (!before.uget && before.problem.empty()) {
    UgetResult started = start_uget(*program, before, end);
    if (!before.uget) return started;
    hand_over_limit = std::max(std::chrono::milliseconds(end - monotonic_ms()), kUgetHandOverLeast);
  }
  if (!before.uget) return {Outcome::kFailed, before.problem + "; nothing was sent"};

  std::vector<std::string> arguments = uget_arguments(download);
  arguments.insert(arguments.begin(), *program);
  const HandOver hand_over = run_uget_gtk(std::move(arguments), hand_over_limit);
  if (hand_over.result.outcome != Outcome::kQueued || !hand_over.ended) return hand_over.result;
  // uget-gtk ended with status 0 after an answer from whatever listened when it connected: that
  // was the proven uGet only if its socket still listens there.
  const UgetProof after = prove_uget();
  if (after.uget != before.uget) {
    return {Outcome::kFailed, "the uGet proven on port " + std::to_string(kUgetPort) +
                                  " no longer listened there when uget-gtk ended (" +
                                  (after.uget              ? std::string("another uGet listens now")
                                   : after.problem.empty() ? std::string("none listens")
                                                           : after.problem) +
                                  "): the download may have been received by another program"};
  }
  return hand_over.result;
}

}  // namespace quelvor::cidm
