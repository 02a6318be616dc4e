// The library's own aria2. Elsewhere than on Windows: started on first need as a daemon listening
// on 127.0.0.1 only, with a fresh random secret, and reused by later hand-offs and later runs of
// the program. On Windows, where aria2 runs as the user sets it up (often under a front end of
// its own): the aria2 at its default address on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "aria2_rpc.h"
#include "download_request.h"

namespace quelvor::cidm {

#if !defined(_WIN32)
// Files in the state folder, all readable by the user only.
inline constexpr char kStateFolderVariable[] = "QUELVOR_ARIA2_STATE";
inline constexpr char kConfigFile[] = "aria2.conf";  // aria2's settings: port and secret
inline constexpr char kPidFile[] = "aria2.pid";      // the daemon's process id
inline constexpr char kLockFile[] = "lock";          // held while a daemon is being started

// The state folder: $QUELVOR_ARIA2_STATE, else $XDG_STATE_HOME/quelvor, else
// ~/.local/state/quelvor.
std::optional<std::string> state_folder();

// Creates the folder and any missing parents for the user alone, then insists that it is the
// user's and that nobody else can write in it; says why not in `problem`.
bool make_private_folder(const std::string& folder, std::string& problem);

// Replaces the file at once: written under a temporary name with mode 0600, then renamed.
bool write_private_file(const std::string& path, std::string_view content);
#endif

// Queues the download in the own aria2, starting it first when none answers and it can be
// started.
RpcResult queue_in_own_daemon(const Download& download, const Deadline& deadline);

#if !defined(_WIN32)
// Calls `method` in the own aria2 when the one recorded in the state folder runs and is shown to
// be the program listening on its port, before and after the call; starts none. kUnusable with
// the reason when there is none to call.
RpcAnswer call_own_daemon(const std::string& method, nlohmann::json params,
                          const Deadline& deadline, std::size_t max_answer_bytes = kMaxAnswerBytes);
#endif

}  // namespace quelvor::cidm
