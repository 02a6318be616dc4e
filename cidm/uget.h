// Handing a download to uGet (uget-gtk), for users who run it as their download manager.
//
// uget-gtk started with a download first offers it to a running uGet: it connects to
// 127.0.0.1:14777, sends its arguments there as one JSON-RPC call and ends, with status 0 once the
// running uGet has answered. When none answers, the new process becomes the running uGet, with
// its window, and takes the download itself: it does not end. A running uGet that accepts the
// connection but never answers leaves uget-gtk waiting for good.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "detached_process.h"
#include "download_request.h"

namespace quelvor::cidm {

// uGet's fixed address for handing over downloads, 127.0.0.1 at this port.
inline constexpr int kUgetPort = 14777;
// How long uget-gtk is given to end. A running uGet answers within milliseconds; uget-gtk waits
// up to 1 s for the connection itself. A uGet that has to be started first shares this time with
// the hand-off, which keeps at least kUgetHandOverLeast.
inline constexpr std::chrono::milliseconds kUgetTimeLimit{5000};
inline constexpr std::chrono::milliseconds kUgetHandOverLeast{2000};

// uget-gtk's arguments after the program's name: --quiet, --folder=, --filename=,
// --http-user-agent= (only with a user agent), then the address. Every value is attached with
// "=", so one that starts with "-" or holds "=" stays that option's value; the address, which
// is http, https or ftp, cannot start with "-".
std::vector<std::string> uget_arguments(const Download& download);

// Whether one of `listeners` (those of uGet's port) is another user's than `uid`: uget-gtk would
// hand that program the address and the user agent.
bool another_users_listener(const std::vector<ListeningSocket>& listeners, uid_t uid);

// The user's uGet, proven to listen on 127.0.0.1:kUgetPort: the process and its socket.
struct ProvenUget {
  pid_t pid = 0;
  unsigned long inode = 0;
  bool operator==(const ProvenUget&) const = default;
};

// What listens on uGet's port: the user's uGet, or `problem` (why it is not proven), or neither
// when nothing listens.
struct UgetProof {
  std::optional<ProvenUget> uget;
  std::string problem;
};

// The user's uGet is proven when every socket taking connections to 127.0.0.1:kUgetPort is the
// user's and held by one process of theirs (seen through /proc/<pid>/fd) whose first argument
// names uget-gtk. A socket that is bound but does not listen yet is not seen.
UgetProof prove_uget();

struct UgetResult {
  enum class Outcome {
    kQueued,       // uget-gtk ended with status 0, or it became the running uGet
    kUnavailable,  // uget-gtk is not on PATH or could not be started
    kFailed,       // it ended with another status, by a signal, or neither ended nor runs uGet
  };
  Outcome outcome = Outcome::kFailed;
  std::string detail;  // why, when not queued
};

// Hands the download to the user's proven uGet through uget-gtk found on PATH, started without a
// shell, in a session of its own, with "/" as its folder, standard input, output and error on
// /dev/null and none of the caller's other descriptors. uget-gtk runs as the child of a
// short-lived intermediate process that the caller waits for, so it is never left a zombie of the
// caller.
// - Something that is not the proven uGet listens on the port: nothing is sent, failed.
// - Nothing listens: the user's uGet is started first, as `uget-gtk --quiet` left running, and
//   the download goes to it once it is proven within `limit`; failed otherwise, nothing sent.
// - uget-gtk ended with status 0: queued only when the same proven socket still listens there.
// - It has not ended within its time: when it is the running uGet now (the proven one has gone),
//   it has the download and is left running, outliving the caller; otherwise it waits for a
//   running uGet that does not answer: it is stopped, and the hand-off has failed (that uGet may
//   still add the download).
UgetResult hand_to_uget(const Download& download, std::chrono::milliseconds limit = kUgetTimeLimit);

}  // namespace quelvor::cidm
