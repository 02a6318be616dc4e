// The library's own aria2. Elsewhere than on Windows: started on first need as a daemon listening
// on 127.0.0.1 only, with a fresh random secret, and reused by later hand-offs and later runs of
// the program. On Windows, where aria2 runs as the user sets it up (often under a front end of
// its own): the aria2 at its default address on this machine.
#pragma once

#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <optional>
#include <string>
#include <string_view>

#include "aria2_rpc.h"
#include "download_request.h"
#include "json_post.h"
#if !defined(_WIN32)
#include "state_folder.h"
#endif

namespace quelvor::cidm {

#if !defined(_WIN32)
// The daemon's files in the state folder (state_folder.h), all readable by the user only.
inline constexpr char kConfigFile[] = "aria2.conf";  // aria2's settings: port and secret
inline constexpr char kPidFile[] = "aria2.pid";      // the daemon's process id
inline constexpr char kLockFile[] = "lock";          // held while a daemon is being started
// The daemon's saved queue, which aria2 loads at start and saves every second and when it ends:
// the unfinished and failed downloads come back in the next daemon. In a folder of its own that
// only the user may enter, since aria2 replaces the file at each save with one made under its
// umask.
inline constexpr char kSessionFolder[] = "aria2-session";
inline constexpr char kSessionFile[] = "aria2-session/aria2.session";
#endif

// Queues the download in the own aria2, starting it first when none answers and it can be
// started.
RpcResult queue_in_own_daemon(const Download& download, const Deadline& deadline);

#if !defined(_WIN32)
// Brings back the queue the own aria2 saved when it ended (logout, reboot, killed): when no daemon
// is shown to run and the saved queue holds a download, starts one as a hand-off would, which
// loads the queue and resumes what is unfinished. Otherwise does nothing (kAccepted either way).
// kUnusable with the reason when a daemon was needed and could not be started.
RpcResult resume_saved_queue(const Deadline& deadline);

// Calls `method` in the own aria2 when the one recorded in the state folder runs and is shown to
// be the program listening on its port, before the call, on the connection made and after the
// call; starts none. kUnusable with the reason when there is none to call.
RpcAnswer call_own_daemon(const std::string& method, nlohmann::json params,
                          const Deadline& deadline, std::size_t max_answer_bytes = kMaxAnswerBytes);

// The port and secret of the daemon's settings file.
struct DaemonSettings {
  int port = 0;
  std::string secret;
  bool operator==(const DaemonSettings&) const = default;
};

// A daemon shown to be the process listening on its port: its id, settings and listening socket.
struct OwnDaemon {
  pid_t pid = 0;
  DaemonSettings settings;
  unsigned long socket = 0;
  bool operator==(const OwnDaemon&) const = default;
};

// The daemon recorded in the state folder `folder`, when it is shown now to be the process
// listening on the port of the settings file.
std::optional<OwnDaemon> proven_daemon(const std::string& folder);

// The check of a connection made for `daemon` before anything is sent on it: its server end is
// 127.0.0.1 at the daemon's port, and the socket the daemon was proven by still listens there.
MaySend reaches_daemon(const OwnDaemon& daemon, const std::string& folder);

// Queues the download in, or calls `method` in, the daemon proven before. The daemon may have
// ended since and another program taken its port: nothing is sent unless the connection made is
// shown to reach the daemon (kUnusable otherwise), and an answer counts only when the daemon
// still listens after the call.
RpcResult queue_in_proven_daemon(const OwnDaemon& daemon, const std::string& folder,
                                 const Download& download, const Deadline& deadline);
RpcAnswer call_proven_daemon(const OwnDaemon& daemon, const std::string& folder,
                             const std::string& method, nlohmann::json params,
                             const Deadline& deadline,
                             std::size_t max_answer_bytes = kMaxAnswerBytes);
#endif

}  // namespace quelvor::cidm
