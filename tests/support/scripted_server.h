// A scripted HTTP peer for tests: listens on 127.0.0.1 at a free port, runs a script for each
// connection it accepts (one at a time) and records every byte each connection received.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quelvor::testing {

// One accepted connection as the script sees it.
class ScriptedConnection {
 public:
  ScriptedConnection(int fd, std::string& record) : fd_(fd), record_(record) {}

  // Reads one request: its header block and as many body bytes as its Content-Length names.
  // Answers the bytes read, or what came before the peer closed or `timeout_ms` passed.
  std::string read_request(int timeout_ms = 5000) {
    std::string got;
    std::size_t need = std::string::npos;
    while (got.size() < need) {
      const std::string more = receive(timeout_ms);
      if (more.empty()) break;
      got += more;
      if (need == std::string::npos) {
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos) need = end + 4 + content_length(got.substr(0, end));
      }
    }
    // Anything read beyond this request stays recorded but is not part of the answer.
    return got.substr(0, need);
  }

  // Reads whatever arrives within `timeout_ms` (the first bytes of a TLS handshake, say).
  std::string read_some(int timeout_ms = 5000) { return receive(timeout_ms); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        return;  // the peer went away; the test looks at what it got
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Waits for the peer to close (recording what it still sends), at most `timeout_ms`.
  void wait_for_close(int timeout_ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (receive(static_cast<int>(left.count()) + 1).empty()) return;
    }
  }

  // Ends the connection by closing it (after the bytes sent so far).
  void close() {
    if (fd_ >= 0) {
      ::shutdown(fd_, SHUT_WR);
      closed_ = true;
    }
  }
  bool closed() const { return closed_; }

 private:
  static std::size_t content_length(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const std::size_t at = lower.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return std::stoul(head.substr(at + 17));
  }

  std::string receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return {};
      break;
    }
    char buffer[65536];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    std::string bytes(buffer, static_cast<std::size_t>(n));
    record_ += bytes;
    return bytes;
  }

  int fd_;
  std::string& record_;
  bool closed_ = false;
};

class ScriptedServer {
 public:
  // The script runs for each accepted connection, with its number from 0. When it returns, the
  // server waits for the peer to close (recording what arrives) and closes its end.
  using Script = std::function<void(ScriptedConnection&, int index)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket");
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      ::close(listener_);
      throw std::runtime_error("bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() { stop(); }

  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(std::string_view path = "/") const { return origin() + std::string(path); }

  // Stops the server (after the connection under way) and answers what each connection received.
  std::vector<std::string> received() {
    stop();
    const std::lock_guard lock(record_mutex_);
    return records_;
  }

  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) {
      ::close(listener_);
      listener_ = -1;
    }
  }

 private:
  void serve() {
    for (int index = 0; !stopping_; ++index) {
      pollfd p{listener_, POLLIN, 0};
      while (!stopping_ && ::poll(&p, 1, 20) <= 0) {
      }
      if (stopping_) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string record;
      {
        ScriptedConnection connection(fd, record);
        script_(connection, index);
        connection.wait_for_close();
      }
      ::close(fd);
      const std::lock_guard lock(record_mutex_);
      records_.push_back(std::move(record));
    }
  }

  Script script_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::mutex record_mutex_;
  std::vector<std::string> records_;
};

// A listener on 127.0.0.1 that never accepts, its queue already full: a further connection
// attempt gets no answer at all, as from an unreachable host.
class FullListener {
 public:
  FullListener() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 0) != 0) {
      throw std::runtime_error("listen");
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the handshakes of the fillers time to land in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (int filler : fillers_) ::close(filler);
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int fillers_[2] = {-1, -1};
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: connecting to it is refused.
inline std::uint16_t refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quelvor::testing
