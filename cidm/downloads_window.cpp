#include "downloads_window.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "detached_process.h"
#include "own_daemon.h"

namespace quelvor::cidm {

WindowLock::WindowLock(State state, int descriptor, std::string problem)
    : state_(state), descriptor_(descriptor), problem_(std::move(problem)) {}

WindowLock::WindowLock(WindowLock&& other) noexcept
    : state_(other.state_),
      descriptor_(std::exchange(other.descriptor_, -1)),
      problem_(std::move(other.problem_)) {}

WindowLock::~WindowLock() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

WindowLock WindowLock::take(const std::string& state_folder) {
  std::string problem;
  if (!make_private_folder(state_folder, problem)) return {State::kUnavailable, -1, problem};
  const std::string path = state_folder + "/" + kWindowLockFile;
  // Not blocking: a FIFO put in its place must not hold the caller; nor may a terminal become
  // this process's.
  const int descriptor =
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (descriptor < 0) {
    return {State::kUnavailable, -1, path + ": " + std::strerror(errno)};
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 077) != 0) {
    ::close(descriptor);
    return {State::kUnavailable, -1, path + ": not a private file of the user's"};
  }
  if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK) return {State::kTaken, -1, {}};
    return {State::kUnavailable, -1, path + ": " + std::strerror(error)};
  }
  return {State::kHeld, descriptor, {}};
}

namespace {

// The window program beside the library file, else the first one in PATH.
std::optional<std::string> window_program(std::string_view library_file) {
  const std::size_t slash = library_file.rfind('/');
  if (slash != std::string_view::npos && library_file.front() == '/') {
    const std::string beside = std::string(library_file.substr(0, slash + 1)) + kWindowProgram;
    if (::access(beside.c_str(), X_OK) == 0) return beside;
  }
  return find_program(kWindowProgram);
}

}  // namespace

std::optional<int> start_downloads_window(const WindowWish& wish, std::string_view library_file) {
  if (!wish.display || !wish.settings_allow || wish.queued_elsewhere) return std::nullopt;
  const std::optional<std::string> folder = state_folder();
  if (!folder) return std::nullopt;

  static std::mutex mutex;
  static std::set<std::string> offered;
  const std::lock_guard lock(mutex);
  if (offered.contains(*folder)) return std::nullopt;
  {
    // Free now means no window of the folder runs; one that two processes start at once ends
    // itself when it finds the lock taken.
    const WindowLock probe = WindowLock::take(*folder);
    if (probe.state() != WindowLock::State::kHeld) {
      // One that runs counts as offered; an unusable lock file is tried again at the next one.
      if (probe.state() == WindowLock::State::kTaken) offered.insert(*folder);
      return std::nullopt;
    }
  }
  offered.insert(*folder);
  const std::optional<std::string> program = window_program(library_file);
  if (!program) return std::nullopt;
  const std::optional<pid_t> started = start_detached({*program});
  if (!started) return std::nullopt;
  return static_cast<int>(*started);
}

}  // namespace quelvor::cidm
