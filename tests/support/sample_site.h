// Runs the stand-in of the audiobook site for a test, on 127.0.0.1 and a free port, and reads
// pages from it with a plain HTTP/1.0 GET. A Windows test program has no Python of its own to run
// the site with: there the test command starts it and names it in QUELVOR_SAMPLE_SITE_ORIGIN.
#pragma once

#if !defined(_WIN32)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace quelvor::testing {

class SampleSite {
 public:
  // `books_json`: a book file for the server, or empty for its built-in books.
#if defined(_WIN32)
  explicit SampleSite(const std::string& books_json = "") {
    if (!books_json.empty()) {
      throw std::runtime_error("the site started by the test command has its built-in books only");
    }
    const char* origin = std::getenv("QUELVOR_SAMPLE_SITE_ORIGIN");
    origin_ = origin != nullptr ? origin : "";
    if (origin_.rfind("http://127.0.0.1:", 0) != 0) {
      throw std::runtime_error("QUELVOR_SAMPLE_SITE_ORIGIN names no site on 127.0.0.1");
    }
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }
#else
  explicit SampleSite(const std::string& books_json = "") {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {QUELVOR_PYTHON, "-B", QUELVOR_SAMPLE_SITE,
                                     "--port",       "0",  "--quiet"};
    if (!books_json.empty()) {
      args.push_back("--books");
      args.push_back(books_json);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the sample site");
    }
    // The first line the server prints is its origin.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') origin_ += c;
    ::close(out[0]);
    if (origin_.rfind("http://127.0.0.1:", 0) != 0) {
      stop();
      throw std::runtime_error("the sample site printed no origin");
    }
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
  }
#endif
  ~SampleSite() {
    stop();
  }
  SampleSite(const SampleSite&) = delete;
  SampleSite& operator=(const SampleSite&) = delete;

  const std::string& origin() const {
    return origin_;
  }

  // The body of the page at `address` on this site, or empty when it cannot be read.
  std::string get(const std::string& address) const {
    if (address.rfind(origin_, 0) != 0) return {};
    std::string path = address.substr(origin_.size());
    if (path.empty()) path = "/";
    const net::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == net::kNoSocket) return {};
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port_));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
      const std::string request =
          "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
      if (net::send(fd, request.data(), request.size()) == static_cast<long>(request.size())) {
        char buf[8192];
        long n;
        while ((n = net::recv(fd, buf, sizeof buf)) > 0) {
          response.append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    net::close(fd);
    const std::size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
  }

 private:
#if defined(_WIN32)
  void stop() {}  // the test command stops its site
#else
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
#endif
  std::string origin_;
  int port_ = 0;
};

}  // namespace quelvor::testing
