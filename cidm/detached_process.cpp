#include "detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

namespace quelvor::cidm {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Runs in the daemon between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_daemon(char* const* argv, int null_device) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};  // a zeroed handler is SIG_DFL
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    sigaction(signal_number, &default_action, nullptr);
  }
  if (::chdir("/") != 0) ::_exit(126);
  for (int fd = 0; fd <= 2; ++fd) {
    // When the caller had no standard descriptors, /dev/null may already be one of them.
    const int result = fd == null_device ? ::fcntl(fd, F_SETFD, 0) : ::dup2(null_device, fd);
    if (result < 0) ::_exit(126);
  }
  ::close_range(3, ~0U, 0);
  ::execve(argv[0], argv, environ);
  ::_exit(127);
}

}  // namespace

std::optional<std::string> find_program(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty() || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view folders = path;
  std::size_t start = 0;
  while (start <= folders.size()) {
    std::size_t end = folders.find(':', start);
    if (end == std::string_view::npos) end = folders.size();
    const std::string_view folder = folders.substr(start, end - start);
    // An empty entry means the current folder; a daemon must not depend on it.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = std::string(folder) + "/" + std::string(name);
      struct stat info {};
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<pid_t> start_detached(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty() || arguments[0].front() != '/') {
    return std::nullopt;
  }
  // Everything the children need is made before fork.
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return std::nullopt;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
  Descriptor report_read(report[0]);
  Descriptor report_write(report[1]);

  // The first child leaves the caller's session and forks the daemon, reports its id and ends,
  // so the daemon has no parent that would have to wait for it.
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    if (::setsid() < 0) ::_exit(1);
    const pid_t daemon = ::fork();
    if (daemon < 0) ::_exit(1);
    if (daemon == 0) become_daemon(argv.data(), null_device.get());
    const bool reported = ::write(report[1], &daemon, sizeof daemon) == sizeof daemon;
    ::_exit(reported ? 0 : 1);
  }
  report_write.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t daemon = 0;
  ssize_t got = 0;
  do {
    got = ::read(report_read.get(), &daemon, sizeof daemon);
  } while (got < 0 && errno == EINTR);
  if (got != sizeof daemon || daemon <= 0) return std::nullopt;
  return daemon;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  if (::kill(pid, 0) != 0 && errno != EPERM) return false;
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)),
                         std::istreambuf_iterator<char>());
  // "pid (name) state ...": the name may hold spaces and parentheses.
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= stat.size()) return true;
  const char state = stat[name_end + 2];
  return state != 'Z' && state != 'X';
}

std::string process_command_line(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace quelvor::cidm
