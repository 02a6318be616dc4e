/*
 * Performs one HTTP/1.1 GET over a new IPv4 TCP connection with plain sockets. socket_get splits
 * the address into host, port and target, opens a Connection that closes its socket when it leaves
 * scope, and sends the request head built from header_lines with send_all. It then reads until the
 * head plus Content-Length bytes have arrived, or until the peer closes when no length is given.
 * header_value finds Content-Length in the head, and the body is returned only for status 200.
 */
#include "socket_floor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "core/text.h"
#include "http/visit_web_page.h"

namespace quelvor::bench {

namespace {

// The header lines every request carries, in the request routine's order.
const std::string& header_lines() {
  // Built once on first use, so composing the default header lines is not part of each request's
  // cost.
  static const std::string lines =
      "Connection: Keep-Alive\r\n" + std::string(compose_request_headers({}, 0, {}).bytes());
  return lines;
}

class Connection {
 public:
  // The socket call may fail, leaving fd_ at -1; callers check fd() before using it.
  Connection() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// send may write only part of the bytes, so this loops over the remainder. MSG_NOSIGNAL turns a
// closed peer into an error instead of SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The value of the header `name` (with its colon) in `head`, letter case ignored; npos when
// there is none.
std::size_t header_value(std::string_view head, std::string_view name) {
  // The search starts after the first CRLF, so the status line is never matched. The offset
  // returned is just past the colon, and strtoull later skips the spaces there.
  for (std::size_t line = head.find("\r\n"); line != std::string_view::npos;
       line = head.find("\r\n", line + 2)) {
    const std::string_view rest = head.substr(line + 2);
    if (rest.size() >= name.size() && ::strncasecmp(rest.data(), name.data(), name.size()) == 0)
      return line + 2 + name.size();
  }
  return std::string_view::npos;
}

}  // namespace

std::string socket_get(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  const std::string_view u(url);
  if (!u.starts_with(kScheme)) return {};
  const std::size_t slash = u.find('/', kScheme.size());
  const std::string_view authority = u.substr(kScheme.size(), slash - kScheme.size());
  const std::string_view target = slash == std::string_view::npos ? "/" : u.substr(slash);
  const std::size_t colon = authority.find(':');
  const std::string host(authority.substr(0, colon));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(colon == std::string_view::npos
                               ? 80
                               : static_cast<std::uint16_t>(
                                     std::atoi(std::string(authority.substr(colon + 1)).c_str())));
  // Only a numeric IPv4 host is accepted; no name lookup is done.
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return {};

  const Connection c;
  if (c.fd() < 0 ||
      ::connect(c.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {};
  }
  std::string request = "GET ";
  request.append(target).append(" HTTP/1.1\r\n").append(header_lines());
  request.append("Host: ").append(authority).append("\r\n\r\n");
  if (!send_all(c.fd(), request)) return {};

  std::string received;
  std::size_t head_end = std::string::npos;
  std::size_t total = std::string::npos;  // head and body, once known
  char buffer[64 * 1024];
  for (;;) {
    // The request asks for Keep-Alive, so the server may keep the connection open; reading stops
    // once the whole message is in instead of waiting for a close.
    if (total != std::string::npos && received.size() >= total) break;
    const ssize_t n = ::recv(c.fd(), buffer, sizeof buffer, 0);
    if (n < 0) return {};
    if (n == 0) {
      // A close before the head ends, or before Content-Length bytes arrive, is a failure. A close
      // with no Content-Length ends the body.
      if (total != std::string::npos || head_end == std::string::npos) return {};
      break;
    }
    received.append(buffer, static_cast<std::size_t>(n));
    if (head_end == std::string::npos) {
      head_end = received.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      head_end += 4;
      const std::size_t length =
          header_value(std::string_view(received).substr(0, head_end), "Content-Length:");
      if (length != std::string::npos) {
        // For example, a head ending at byte 100 with "Content-Length: 5" gives a total of 105.
        total = head_end + std::strtoull(received.c_str() + length, nullptr, 10);
      }
    }
  }
  // The status code sits at bytes 9 to 11 of "HTTP/1.1 200 OK". A head_end of at least 12
  // guarantees those bytes were received.
  if (head_end == std::string::npos || head_end < 12 || received.compare(9, 3, "200") != 0) {
    return {};
  }
  // Bytes past total are dropped; without a length, everything after the head is returned.
  return received.substr(head_end,
                         total == std::string::npos ? std::string::npos : total - head_end);
}

}  // namespace quelvor::bench
