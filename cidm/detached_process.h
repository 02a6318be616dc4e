// Starting a program that outlives the caller, and looking at processes and their sockets.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::cidm {

// The full path of an executable `name` found in the folders of PATH.
std::optional<std::string> find_program(std::string_view name);

// Starts `arguments[0]` (a full path) as a daemon: in a session of its own, its parent gone,
// the root as its folder, standard input and output on /dev/null, no other open descriptor of
// the caller, no blocked or ignored signal. Nothing of the caller waits for it or holds it.
// Returns its process id, or nothing when it could not be started.
std::optional<pid_t> start_detached(const std::vector<std::string>& arguments);

// Runs in a child between fork and exec, and only calls what is safe there: restores every
// signal's default handling and an empty mask, moves to "/", puts standard input, output and error
// on `null_device`, closes every other descriptor and executes argv[0] (a path) with `argv`. Ends
// the child with 126 when its set-up fails, 127 when the program cannot be executed.
[[noreturn]] void become_detached_child(char* const* argv, int null_device);

// Whether the process exists and has not ended (a zombie has ended).
bool process_alive(pid_t pid);

// The process's command line, its arguments separated by NUL bytes; empty when unknown.
std::string process_command_line(pid_t pid);

// Whether the process has not ended, runs as the user and has `argument` among its arguments.
bool own_process_with_argument(pid_t pid, std::string_view argument);

// A process of the user's that holds the socket `inode` (a descriptor of its links to
// "socket:[inode]"), found by looking at every process of theirs; nothing when none does.
std::optional<pid_t> own_process_holding(unsigned long inode);

// A listening socket as /proc/net/tcp and tcp6 show it.
struct ListeningSocket {
  unsigned long inode = 0;
  uid_t owner = 0;
  bool operator==(const ListeningSocket&) const = default;
};

// The listening sockets of a table in the form of /proc/net/tcp (`ipv6`: of /proc/net/tcp6) that
// take TCP connections to 127.0.0.1:`port`: bound to that address (also as ::ffff:127.0.0.1) or
// to every IPv4 address.
std::vector<ListeningSocket> loopback_listeners(std::string_view table, bool ipv6, int port);

// The listening sockets that take TCP connections to 127.0.0.1:`port` now, over IPv4 and IPv6.
std::vector<ListeningSocket> loopback_listeners(int port);

// The socket on which the process listens for TCP connections to 127.0.0.1:`port`, when the
// process is one of the user's with `argument` among its arguments, and every socket that takes
// such connections is the user's and held by that process. Nothing otherwise: then whatever
// answers on that port may be another program.
std::optional<unsigned long> listening_socket_of(pid_t pid, int port, std::string_view argument);

}  // namespace quelvor::cidm
