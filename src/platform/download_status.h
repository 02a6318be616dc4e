// How far the download manager has come with given episodes, as `quelvor-downloads --status`
// reads it: the aria2 the hand-off library queues in, and its journal of hand-offs that were
// never queued.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quelvor::platform {

// One episode as it was handed over, in UTF-8: its save folder ("\" or "/" between components)
// and its file name.
struct WatchedEpisode {
  std::string folder;
  std::string file_name;
};

enum class EpisodeProgress {
  kPending,  // waiting, downloading or paused
  kArrived,  // the whole file is there
  kFailed,   // the download ended with an error, or the hand-off was never queued
  kUnknown,  // the download manager holds no such episode
};

struct EpisodeStatus {
  EpisodeProgress progress = EpisodeProgress::kUnknown;
  std::string reason;  // for kFailed: why, in words (UTF-8, safe to show)
};

struct DownloadStatus {
  // False when no aria2 could tell (none runs, or it answered with an error); `problem` says
  // why, and `episodes` is empty.
  bool readable = false;
  std::string problem;
  std::vector<EpisodeStatus> episodes;  // one for each episode asked about, in its order
};

// Asks once. Starts no aria2.
DownloadStatus read_download_status(std::span<const WatchedEpisode> episodes);

// Why the download manager that the hand-offs go to cannot be followed (UTF-8, safe to show):
// uGet, chosen in the settings file, tells nothing of its downloads. Empty for aria2.
std::string unfollowable_manager();

}  // namespace quelvor::platform
