// A scripted HTTP peer for tests: listens on 127.0.0.1 at a free port, runs a script for each
// connection it accepts (one at a time) and records every byte each connection received.
#pragma once

#include <algorithm>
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

#include "support/free_port.h"
#include "support/socket_calls.h"

namespace quelvor::testing {

// One accepted connection as the script sees it.
class ScriptedConnection {
 public:
  ScriptedConnection(net::Socket fd, std::string& record) : fd_(fd), record_(record) {}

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

  // Answers false when the peer went away first; the test looks at what it got.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const long n = net::send(fd_, bytes.data(), bytes.size());
      if (n <= 0) {
        if (n < 0 && net::interrupted()) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  // Sends `bytes` and then `filler` without end, one byte every `interval_ms`, until the peer has
  // gone away (answers true) or `give_up_ms` have passed (answers false). A closed peer shows at
  // the second byte sent after its close at the latest.
  bool trickle(std::string_view bytes, char filler, int interval_ms, int give_up_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(give_up_ms);
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
      const char byte = i < bytes.size() ? bytes[i] : filler;
      if (!send(std::string_view(&byte, 1))) return true;
      pause(interval_ms);
    }
    return false;
  }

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
    if (fd_ != net::kNoSocket) {
      ::shutdown(fd_, net::kShutWrite);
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
    for (;;) {
      const int ready = net::poll_in(fd_, timeout_ms);
      if (ready < 0 && net::interrupted()) continue;
      if (ready <= 0) return {};
      break;
    }
    char buffer[65536];
    const long n = net::recv(fd_, buffer, sizeof buffer);
    if (n <= 0) return {};
    std::string bytes(buffer, static_cast<std::size_t>(n));
    record_ += bytes;
    return bytes;
  }

  net::Socket fd_;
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
    if (listener_ == net::kNoSocket) throw std::runtime_error("socket");
    net::set_reuse_address(listener_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      net::close(listener_);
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
    if (listener_ != net::kNoSocket) {
      net::close(listener_);
      listener_ = net::kNoSocket;
    }
  }

 private:
  void serve() {
    for (int index = 0; !stopping_; ++index) {
      while (!stopping_ && net::poll_in(listener_, 20) <= 0) {
      }
      if (stopping_) return;
      const net::Socket fd = ::accept(listener_, nullptr, nullptr);
      if (fd == net::kNoSocket) continue;
      std::string record;
      {
        ScriptedConnection connection(fd, record);
        script_(connection, index);
        connection.wait_for_close();
      }
      net::close(fd);
      const std::lock_guard lock(record_mutex_);
      records_.push_back(std::move(record));
    }
  }

  Script script_;
  net::Socket listener_ = net::kNoSocket;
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
    for (net::Socket& filler : fillers_) {
      filler = ::socket(AF_INET, SOCK_STREAM, 0);
      net::set_nonblocking(filler);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Gives the handshakes of the fillers time to land in the queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  ~FullListener() {
    for (net::Socket filler : fillers_) net::close(filler);
    net::close(listener_);
  }

  std::uint16_t port() const { return port_; }

 private:
  net::Socket listener_ = net::kNoSocket;
  net::Socket fillers_[2] = {net::kNoSocket, net::kNoSocket};
  std::uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens: connecting to it is refused.
inline std::uint16_t refused_port() {
  return free_port();
}

}  // namespace quelvor::testing
