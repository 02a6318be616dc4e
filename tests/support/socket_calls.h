// The few socket calls that differ between POSIX and Winsock, for the test helpers that open
// sockets on 127.0.0.1. On Windows, Winsock is started once for the test program and stays up
// until it ends.
#pragma once

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>

namespace quelvor::testing::net {

#if defined(_WIN32)
using Socket = SOCKET;
inline constexpr Socket kNoSocket = INVALID_SOCKET;
inline constexpr int kShutWrite = SD_SEND;
using PollEntry = WSAPOLLFD;
inline const bool started = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();
#else
using Socket = int;
inline constexpr Socket kNoSocket = -1;
inline constexpr int kShutWrite = SHUT_WR;
using PollEntry = pollfd;
#endif

inline void close(Socket s) {
#if defined(_WIN32)
  ::closesocket(s);
#else
  ::close(s);
#endif
}

inline int poll_in(Socket s, int timeout_ms) {
  PollEntry p{s, POLLIN, 0};
#if defined(_WIN32)
  return ::WSAPoll(&p, 1, timeout_ms);
#else
  return ::poll(&p, 1, timeout_ms);
#endif
}

// Winsock takes an int count and has no SIGPIPE to suppress.
inline long send(Socket s, const char* data, std::size_t size) {
#if defined(_WIN32)
  return ::send(s, data, static_cast<int>(std::min<std::size_t>(size, 1 << 30)), 0);
#else
  return ::send(s, data, size, MSG_NOSIGNAL);
#endif
}

inline long recv(Socket s, char* data, std::size_t size) {
#if defined(_WIN32)
  return ::recv(s, data, static_cast<int>(size), 0);
#else
  return ::recv(s, data, size, 0);
#endif
}

// True when the last call failed only because a signal interrupted it.
inline bool interrupted() {
#if defined(_WIN32)
  return false;
#else
  return errno == EINTR;
#endif
}

inline void set_reuse_address(Socket s) {
#if defined(_WIN32)
  const BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
#else
  const int on = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
}

inline void set_nonblocking(Socket s) {
#if defined(_WIN32)
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
#else
  ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

}  // namespace quelvor::testing::net
