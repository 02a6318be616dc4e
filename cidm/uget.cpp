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

UgetResult hand_to_uget(const Download& download, std::chrono::milliseconds limit) {
  using Outcome = UgetResult::Outcome;
  const std::optional<std::string> program = find_program("uget-gtk");
  if (!program) return {Outcome::kUnavailable, "uget-gtk is not on PATH"};
  // uget-gtk hands the download to whatever listens on uGet's fixed port. Only the user's own
  // listener there, or none (uget-gtk then becomes the running uGet), is handed anything.
  if (another_users_listener(loopback_listeners(kUgetPort), ::geteuid())) {
    return {Outcome::kFailed, "another user's program listens on uGet's port 127.0.0.1:" +
                                  std::to_string(kUgetPort) + "; nothing was sent"};
  }

  // Everything the children need is made before fork.
  std::vector<std::string> arguments = uget_arguments(download);
  arguments.insert(arguments.begin(), *program);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int report[2];
  int verdict[2];
  if (null_device.get() < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
    return {Outcome::kUnavailable, std::string("cannot start uget-gtk: ") + std::strerror(errno)};
  }
  Descriptor report_read(report[0]);
  Descriptor report_write(report[1]);
  if (::pipe2(verdict, O_CLOEXEC) != 0) {
    return {Outcome::kUnavailable, std::string("cannot start uget-gtk: ") + std::strerror(errno)};
  }
  Descriptor verdict_read(verdict[0]);
  Descriptor verdict_write(verdict[1]);

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    return {Outcome::kUnavailable, std::string("cannot start uget-gtk: ") + std::strerror(errno)};
  }
  if (intermediate == 0) {
    run_intermediate(argv.data(), null_device.get(), report[1], verdict[0], limit.count());
  }
  report_write.reset();
  verdict_read.reset();

  // The intermediate reports within `limit` and ends at once; the margin only covers a machine
  // too busy to run it.
  const std::int64_t end = monotonic_ms() + limit.count() + 2000;
  UgetResult result{Outcome::kFailed, "uget-gtk could not be followed"};
  std::optional<Report> message = next_report(report_read.get(), end);
  if (message && message->what == Report::kStarted) message = next_report(report_read.get(), end);
  if (!message) {
    ::kill(intermediate, SIGKILL);
  } else if (message->what == Report::kCannotStart) {
    result = {Outcome::kUnavailable,
              std::string("cannot start uget-gtk: ") + std::strerror(message->value)};
  } else if (message->what == Report::kEnded) {
    if (WIFEXITED(message->value) && WEXITSTATUS(message->value) == 0) {
      result = {Outcome::kQueued, {}};
    } else {
      result = {Outcome::kFailed, ended_detail(message->value)};
    }
  } else {
    // Still running: either it became the running uGet, with the download, or it waits for an
    // answer from a running uGet that does not come.
    const bool runs_uget = listening_socket_of(message->value, kUgetPort, "--quiet").has_value();
    const char answer = runs_uget ? kLeaveRunning : kStop;
    while (::write(verdict_write.get(), &answer, 1) < 0 && errno == EINTR) {
    }
    if (runs_uget) {
      result = {Outcome::kQueued, {}};
    } else {
      result = {Outcome::kFailed, "uget-gtk did not end within " + std::to_string(limit.count()) +
                                      " ms: the running uGet did not answer (it may still add "
                                      "the download); uget-gtk was stopped"};
    }
  }
  verdict_write.reset();
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace quelvor::cidm
