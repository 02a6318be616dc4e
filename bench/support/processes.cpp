/*
 * Runs programs and waits for their exit status, and asks a Python command for the interpreter it
 * runs. It also reads a process's processor time from /proc, this process's own user and system
 * time from getrusage, and whole files.
 */
#include "processes.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace quelvor::bench {

bool run(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    // execv takes non-const pointers; the strings live until exec replaces the child.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // This is reached only when execv failed; the 127 exit makes the parent return false.
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status = 0;
  // The result is false when fork or waitpid failed, when a signal ended the child, or when it
  // exited with a nonzero code.
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::string interpreter_path(const std::string& program) {
  // Single quotes let a path with spaces through the shell.
  const std::string command =
      "'" + program + "' -c 'import sys; print(sys.executable)' 2>/dev/null";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return program;
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  // A failed command or a run with no output falls back to `program`.
  if (::pclose(child) != 0 || !read) return program;
  std::string path = line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  // Only an absolute path is taken as the interpreter.
  return !path.empty() && path.front() == '/' ? path : program;
}

double cpu_seconds_of(long pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  // The first field is the time on a processor in nanoseconds; an unreadable file leaves 0.
  schedstat >> nanoseconds;
  return nanoseconds * 1e-9;
}

Usage usage_now() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  const auto seconds = [](const timeval& t) {
    // Two seconds and 500000 microseconds give 2.5.
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace quelvor::bench
