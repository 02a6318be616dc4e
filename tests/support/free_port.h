// Ports on 127.0.0.1 for tests and benchmarks that start servers of their own: a free one to give
// a server, and whether something accepts connections on one.
//
// free_port(): a port that nothing listens on at the moment of the call, so that connecting to
// it is refused until someone binds it. Another process may take it before the caller's server
// binds it: a caller that cannot bind tries another. Throws std::runtime_error when no socket can
// be bound at all.
// port_open(port): true when a connection to 127.0.0.1:port is accepted now.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "support/socket_calls.h"

namespace quelvor::testing {

inline std::uint16_t free_port() {
  const net::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd == net::kNoSocket ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd != net::kNoSocket) net::close(fd);
    throw std::runtime_error("no free port");
  }
  net::close(fd);
  return ntohs(address.sin_port);
}

inline bool port_open(int port) {
  const net::Socket fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd == net::kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  net::close(fd);
  return open;
}

}  // namespace quelvor::testing
