#include "detached_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "descriptor.h"

extern char** environ;

namespace quelvor::cidm {
namespace {

// Reads a file of /proc to its end (its size shows as 0), relative to `folder` (or absolute).
std::string read_proc_file(int folder, const char* path) {
  std::string content;
  Descriptor file(::openat(folder, path, O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return content;
  std::array<char, 16384> buffer{};
  while (true) {
    const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return content;
}

// The folder of the process in /proc, opened: it stands for that process alone, so that once the
// process has ended, reading through it fails even when another process has taken its id.
Descriptor open_process_folder(pid_t pid) {
  if (pid <= 0) return Descriptor();
  return Descriptor(
      ::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Whether the opened process runs as the user and has `argument` among its arguments.
bool is_own_process_with(int process, std::string_view argument) {
  struct stat info {};
  if (::fstat(process, &info) != 0 || info.st_uid != ::geteuid()) return false;
  // Arguments end in NUL bytes: the argument is found between two, or at the start.
  const std::string command_line = '\0' + read_proc_file(process, "cmdline");
  const std::string wanted = '\0' + std::string(argument) + '\0';
  return command_line.find(wanted) != std::string::npos;
}

// The inodes of the sockets the opened process holds, from its descriptors' links "socket:[N]".
std::vector<unsigned long> socket_inodes(int process) {
  std::vector<unsigned long> inodes;
  const int folder = ::openat(process, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return inodes;
  DIR* listing = ::fdopendir(folder);
  if (listing == nullptr) {
    ::close(folder);
    return inodes;
  }
  constexpr std::string_view kPrefix = "socket:[";
  while (const dirent* entry = ::readdir(listing)) {
    std::array<char, 64> target{};
    const ssize_t length = ::readlinkat(folder, entry->d_name, target.data(), target.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) continue;
    const std::string_view link(target.data(), static_cast<std::size_t>(length));
    if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix ||
        link.back() != ']') {
      continue;
    }
    unsigned long inode = 0;
    const char* end = link.data() + link.size() - 1;
    if (std::from_chars(link.data() + kPrefix.size(), end, inode).ptr == end) {
      inodes.push_back(inode);
    }
  }
  ::closedir(listing);
  return inodes;
}

template <typename Number>
bool parse_whole(std::string_view text, Number& value, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Whether an address of the tables (32-bit words in the kernel's memory order, each written as 8
// hexadecimal digits) takes connections to 127.0.0.1. An IPv6 socket on every address does not
// count: the tables do not tell an IPv6-only one, which another user may hold beside the daemon's
// socket without taking a connection of its, from one that takes IPv4 as well, which cannot be
// bound beside the daemon's at all.
bool takes_loopback(std::string_view address, bool ipv6) {
  const std::size_t words = ipv6 ? 4 : 1;
  if (address.size() != words * 8) return false;
  std::array<std::uint32_t, 4> value{};
  for (std::size_t i = 0; i < words; ++i) {
    if (!parse_whole(address.substr(i * 8, 8), value[i], 16)) return false;
  }
  const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
  if (!ipv6) return value[0] == loopback || value[0] == 0;
  // ::ffff:127.0.0.1, the IPv4 loopback address as an IPv6 socket sees it.
  return value[0] == 0 && value[1] == 0 && value[2] == htonl(0xFFFF) && value[3] == loopback;
}

}  // namespace

[[noreturn]] void become_detached_child(char* const* argv, int null_device) {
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
    if (daemon == 0) become_detached_child(argv.data(), null_device.get());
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

bool own_process_with_argument(pid_t pid, std::string_view argument) {
  const Descriptor process = open_process_folder(pid);
  // An ended process (a zombie) has an empty command line.
  return process.get() >= 0 && is_own_process_with(process.get(), argument);
}

std::optional<pid_t> own_process_holding(unsigned long inode) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<pid_t> found;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    if (!parse_whole(std::string_view(entry->d_name), pid, 10) || pid <= 0) continue;
    const Descriptor process = open_process_folder(pid);
    struct stat info {};
    if (process.get() < 0 || ::fstat(process.get(), &info) != 0 || info.st_uid != ::geteuid()) {
      continue;
    }
    const std::vector<unsigned long> held = socket_inodes(process.get());
    if (std::find(held.begin(), held.end(), inode) != held.end()) {
      found = pid;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

std::vector<ListeningSocket> loopback_listeners(std::string_view table, bool ipv6, int port) {
  constexpr std::string_view kListening = "0A";
  std::vector<ListeningSocket> found;
  // Each line after the heading: slot, local address:port, remote address:port, state, queues,
  // timer, retransmits, owner, time-out, inode, ...
  std::size_t start = table.find('\n');
  while (start != std::string_view::npos && start < table.size()) {
    std::size_t end = table.find('\n', start + 1);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(start + 1, end - start - 1);
    start = end;
    std::array<std::string_view, 10> fields;
    std::size_t count = 0;
    for (std::size_t at = 0; count < fields.size();) {
      at = line.find_first_not_of(' ', at);
      if (at == std::string_view::npos) break;
      std::size_t field_end = line.find(' ', at);
      if (field_end == std::string_view::npos) field_end = line.size();
      fields[count++] = line.substr(at, field_end - at);
      at = field_end;
    }
    if (count < fields.size() || fields[3] != kListening) continue;
    const std::string_view local = fields[1];
    const std::size_t colon = local.find(':');
    int local_port = 0;
    ListeningSocket socket;
    if (colon == std::string_view::npos || !parse_whole(local.substr(colon + 1), local_port, 16) ||
        local_port != port || !takes_loopback(local.substr(0, colon), ipv6) ||
        !parse_whole(fields[7], socket.owner, 10) || !parse_whole(fields[9], socket.inode, 10)) {
      continue;
    }
    found.push_back(socket);
  }
  return found;
}

std::vector<ListeningSocket> loopback_listeners(int port) {
  std::vector<ListeningSocket> listeners =
      loopback_listeners(read_proc_file(AT_FDCWD, "/proc/net/tcp"), false, port);
  for (const ListeningSocket& socket :
       loopback_listeners(read_proc_file(AT_FDCWD, "/proc/net/tcp6"), true, port)) {
    listeners.push_back(socket);
  }
  return listeners;
}

std::optional<unsigned long> listening_socket_of(pid_t pid, int port, std::string_view argument) {
  const Descriptor process = open_process_folder(pid);
  if (process.get() < 0 || !is_own_process_with(process.get(), argument)) return std::nullopt;
  const std::vector<ListeningSocket> listeners = loopback_listeners(port);
  if (listeners.empty()) return std::nullopt;
  std::vector<unsigned long> held = socket_inodes(process.get());
  std::sort(held.begin(), held.end());
  unsigned long smallest = listeners.front().inode;
  for (const ListeningSocket& socket : listeners) {
    if (socket.owner != ::geteuid() ||
        !std::binary_search(held.begin(), held.end(), socket.inode)) {
      return std::nullopt;
    }
    smallest = std::min(smallest, socket.inode);
  }
  return smallest;
}

}  // namespace quelvor::cidm
