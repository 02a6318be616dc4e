/*
 * Serves one book's pages through a private nginx. The constructor makes a temporary folder and a
 * books.json, then calls start. start has the site script dump pages for the current origin,
 * writes nginx.conf, forks and execs nginx, and polls until the port opens. With no port given, up
 * to five free ports are tried until pid_ is positive. pid_ records whether nginx runs; stop and
 * the destructor end nginx, while fail reports, stops, cleans up and exits the process.
 */
#include "static_site.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <thread>
#include <utility>

#include "processes.h"
#include "support/free_port.h"

namespace quelvor::bench {

namespace fs = std::filesystem;

StaticSite::StaticSite(SiteBook book, SitePrograms programs, bool keep, std::uint16_t port)
    : book_(std::move(book)), programs_(std::move(programs)), keep_(keep) {
  char pattern[] = "/tmp/quelvor-bench-site.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then names the new folder.
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
  folder_ = pattern;
  // nginx's workers may run as an unprivileged user: they must be able to read the pages.
  ::chmod(folder_.c_str(), 0755);
  // A one-book list that the site script reads through --books.
  std::ofstream(folder_ / "books.json")
      << "{\"books\": [{\"id\": \"" << book_.id << "\", \"title\": \"" << book_.title
      << "\", \"encoding\": \"gbk\", \"episodes\": " << book_.episodes << "}]}\n";
  // A port that was asked for gets one try; if it fails, the check below ends the process.
  if (port != 0) {
    start(port);
  } else {
    // The port is free when probed but may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
      std::uint16_t free = 0;
      try {
        free = testing::free_port();
      } catch (const std::exception& e) {
        fail(e.what());
      }
      start(free);
    }
  }
  // pid_ is not positive when nginx exited or never opened its port; nginx's error log holds the
  // reason.
  if (pid_ <= 0) fail("nginx did not start:\n" + file_text(folder_ / "error.log"));
}

StaticSite::~StaticSite() {
  stop();
  if (keep_) {
    std::fprintf(stderr, "%s: kept %s\n", program_invocation_short_name, folder_.c_str());
  } else {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
}

std::string StaticSite::link() const {
  return origin_ + "/books/" + book_.id + ".html";
}

std::string StaticSite::audio_address(int index) const {
  return origin_ + "/audio/" + book_.id + "/" + std::to_string(index) + ".mp3";
}

// Adds the nginx master and its direct children, the workers, listed in the children file of the
// master's main thread.
double StaticSite::server_cpu_seconds() const {
  double seconds = cpu_seconds_of(pid_);
  std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                         "/children");
  for (long child = 0; children >> child;) seconds += cpu_seconds_of(child);
  return seconds;
}

void StaticSite::fail(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what.c_str());
  stop();
  // folder_ is still empty when mkdtemp failed, so nothing is removed then.
  if (!folder_.empty() && !keep_) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::exit(1);
}

void StaticSite::start(std::uint16_t port) {
  // The origin is set before the pages are dumped because the script receives it through --origin.
  // Each port try therefore writes new pages.
  origin_ = "http://127.0.0.1:" + std::to_string(port);
  const fs::path pages = folder_ / "site";
  std::error_code ignored;
  // Pages from an earlier port try are removed first.
  fs::remove_all(pages, ignored);
  if (!run({programs_.python, "-B", programs_.sample_site, "--quiet", "--books",
            folder_ / "books.json", "--dump", pages, "--origin", origin_})) {
    fail("the stand-in site did not write its pages");
  }
  const std::string f = folder_.string();
  std::ofstream(folder_ / "nginx.conf")
      << "worker_processes 1;\n"
      << "pid " << f << "/nginx.pid;\n"
      << "error_log " << f << "/error.log;\n"
      << "events { worker_connections 256; }\n"
      << "http {\n"
      << "  access_log off;\n"
      // Every temporary folder of nginx's in ours, so that it needs no system folder.
      << "  client_body_temp_path " << f << "/body;\n"
      << "  proxy_temp_path " << f << "/proxy;\n"
      << "  fastcgi_temp_path " << f << "/fastcgi;\n"
      << "  uwsgi_temp_path " << f << "/uwsgi;\n"
      << "  scgi_temp_path " << f << "/scgi;\n"
      << "  types { text/html html; audio/mpeg mp3; }\n"
      << "  default_type application/octet-stream;\n"
      << "  charset gbk;\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << ";\n"
      << "    root " << pages.string() << ";\n"
      << "    location = /playbook/ {\n"
      << "      if ($args !~ \"^[0-9A-Za-z_]+-0-[0-9]+\\.html$\") { return 404; }\n"
      << "      try_files /playbook/$args =404;\n"
      << "    }\n"
      << "  }\n"
      << "}\n";

  // The parent's pid is read before fork, so the child can tell whether the parent died before
  // prctl took effect; PDEATHSIG would never fire in that case.
  const pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    // nginx goes with this process, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    // nginx's stdout and stderr go to nginx.out in the folder.
    const int log = ::open((f + "/nginx.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    const std::string conf = f + "/nginx.conf";
    const std::string error_log = f + "/error.log";
    // "daemon off;" keeps nginx in the foreground as this child, so pid_ is the master itself. -p,
    // -c and -e keep every path inside the folder.
    const char* argv[] = {programs_.nginx.c_str(), "-p", f.c_str(),     "-c",   conf.c_str(), "-e",
                          error_log.c_str(),       "-g", "daemon off;", nullptr};
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  // Up to 100 tries, 50 ms apart: about five seconds.
  for (int tries = 0; tries < 100 && pid_ > 0; ++tries) {
    // WNOHANG reaps a child that has already exited, without blocking.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;  // it ended: most likely the port was taken after all
      return;
    }
    if (testing::port_open(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // If the port did not open in time, nginx is stopped, so pid_ becomes -1 and the caller sees a
  // failure.
  stop();
}

void StaticSite::stop() {
  // Returning when nothing runs lets fail and the destructor both call stop.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace quelvor::bench
