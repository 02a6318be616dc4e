/*
 * Follows the episodes handed over until the download manager reports each one arrived or failed,
 * then prints a summary for each book. followed_episodes merges repeated hand-offs into one entry
 * per folder and file name. Each poll of read_status is merged with the hand-off's own result by
 * settled, then counted and shown as one progress line. The pointer vectors used for counting
 * point into the followed vector, which is not resized after it is built.
 */
#include "cli/waiting.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/texts.h"

namespace quelvor::cli {

namespace {

using platform::EpisodeProgress;
using platform::EpisodeStatus;

// One episode followed: as it was last handed over, and as the download manager last told.
struct Followed {
  platform::WatchedEpisode episode;
  std::string folder;  // shown
  int result = 0;
  bool no_audio_address = false;
  // Starts as pending, so an episode that has never been reported counts as neither arrived nor
  // failed.
  EpisodeStatus status{EpisodeProgress::kPending, {}};
};

std::vector<Followed> followed_episodes(std::span<const SentEpisode> sent) {
  std::vector<Followed> followed;
  // The keys view the bytes of the SentEpisode texts, which outlive this loop. An episode keeps
  // the position of its first hand-off and the result of its last.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> index;
  for (const SentEpisode& episode : sent) {
    const auto key = std::pair(episode.save_folder.bytes(), episode.file_name.bytes());
    const auto [found, added] = index.emplace(key, followed.size());
    if (added) {
      followed.push_back(
          {{utf8_from_cp936(episode.save_folder), utf8_from_cp936(episode.file_name)},
           shown_folder(episode.save_folder),
           episode.result,
           episode.no_audio_address,
           {}});
    } else {
      followed[found->second].result = episode.result;
      followed[found->second].no_audio_address = episode.no_audio_address;
    }
  }
  return followed;
}

// The state of an episode with what its hand-off told: one the library did not queue cannot
// arrive by this run, and one the download manager does not hold cannot be seen to arrive.
EpisodeStatus settled(const Followed& followed, EpisodeStatus told) {
  // The order matters. A refused episode with no audio address gets that reason. Any other refused
  // episode fails with its result, unless the manager already reports a failure, whose own reason
  // is then kept.
  if (followed.result != 0 && followed.no_audio_address) {
    return {EpisodeProgress::kFailed, std::string(kNoAudioAddress)};
  }
  if (followed.result != 0 && told.progress != EpisodeProgress::kFailed) {
    return {EpisodeProgress::kFailed,
            "交接库未能排队（结果 " + std::to_string(followed.result) + "）"};
  }
  if (told.progress == EpisodeProgress::kUnknown) {
    return {EpisodeProgress::kFailed, "下载管理器里没有这一集"};
  }
  return told;
}

struct Counts {
  std::size_t all = 0;
  std::size_t arrived = 0;
  std::size_t failed = 0;
  // This holds because each episode is counted at most once, as either arrived or failed.
  std::size_t pending() const { return all - arrived - failed; }
};

Counts count(const std::vector<const Followed*>& episodes) {
  Counts counts;
  for (const Followed* followed : episodes) {
    ++counts.all;
    if (followed->status.progress == EpisodeProgress::kArrived) ++counts.arrived;
    if (followed->status.progress == EpisodeProgress::kFailed) ++counts.failed;
  }
  return counts;
}

std::string counts_text(const Counts& counts) {
  std::string text =
      "已完成 " + std::to_string(counts.arrived) + "/" + std::to_string(counts.all) + " 集";
  if (counts.failed > 0) text += "，失败 " + std::to_string(counts.failed) + " 集";
  return text;
}

// A line for each book, in the order of the hand-offs, each followed by its failed episodes.
void summary(const std::vector<Followed>& followed, Progress& progress) {
  std::vector<std::pair<std::string_view, std::vector<const Followed*>>> books;
  std::map<std::string_view, std::size_t> book_of_folder;
  for (const Followed& episode : followed) {
    // Books are keyed by the shown folder, which views the strings in followed, and come out in
    // the order their first episode appears.
    const auto [book, added] = book_of_folder.emplace(episode.folder, books.size());
    if (added) books.push_back({episode.folder, {}});
    books[book->second].second.push_back(&episode);
  }
  std::vector<const Followed*> all;
  for (const auto& [folder, episodes] : books) {
    const Counts counts = count(episodes);
    std::string line = "《" + std::string(folder_name(folder)) + "》：" + counts_text(counts);
    if (counts.pending() > 0) line += "，未完成 " + std::to_string(counts.pending()) + " 集";
    progress.line(line + "，文件夹 " + std::string(folder));
    for (const Followed* episode : episodes) {
      if (episode->status.progress == EpisodeProgress::kFailed) {
        progress.line("  失败：" + episode->episode.file_name + "：" + episode->status.reason);
      }
      all.push_back(episode);
    }
  }
  const Counts counts = count(all);
  // With no episodes at all, arrived and all are both 0, so the all-done line is shown.
  if (counts.arrived == counts.all) {
    progress.line("全部 " + std::to_string(counts.all) + " 集已下载完成。");
  } else {
    progress.line(std::to_string(counts.all) + " 集中 " + std::to_string(counts.arrived) +
                  " 集已下载完成。");
  }
}

}  // namespace

WaitEnd wait_for_downloads(std::span<const SentEpisode> sent, const FrontEndServices& services,
                           Progress& progress) {
  platform::Terminal& terminal = services.terminal;
  std::vector<Followed> followed = followed_episodes(sent);
  std::vector<platform::WatchedEpisode> asked;
  std::vector<const Followed*> all;
  for (const Followed& episode : followed) {
    asked.push_back(episode.episode);
    all.push_back(&episode);
  }

  std::optional<std::string> problem;
  std::string shown;
  for (;;) {
    const platform::DownloadStatus told = services.read_status(asked);
    // The status must come back with one entry per asked episode, in the same order, because it is
    // matched by index. Any other answer ends the wait with the problem text and leaves the last
    // settled statuses.
    if (!told.readable || told.episodes.size() != followed.size()) {
      problem = told.problem;
      break;
    }
    for (std::size_t i = 0; i < followed.size(); ++i) {
      followed[i].status = settled(followed[i], told.episodes[i]);
    }
    const Counts counts = count(all);
    // The line is redrawn only when its text changes, so polling every status_interval_ms does not
    // repeat identical lines on a pipe.
    if (const std::string line = "等待下载：" + counts_text(counts); line != shown) {
      progress.show(cp936_from_utf8(line));
      shown = line;
    }
    // This is checked after the show, so the final counts are on screen before the loop stops.
    if (counts.pending() == 0 || !terminal.stop_signal().empty()) break;
    terminal.pause(services.status_interval_ms);
  }

  const std::string_view signal = terminal.stop_signal();
  if (problem) progress.message("quelvor-cli：无法读取下载状态：" + *problem);
  const Counts counts = count(all);
  // kInterrupted is answered only when a signal came, the status was readable and something was
  // still pending; a signal that comes after every episode has settled ends as a normal finish.
  if (!signal.empty() && !problem && counts.pending() > 0) {
    progress.message("quelvor-cli：收到 " + std::string(signal) + "，不再等待；下载照常进行。");
    summary(followed, progress);
    return WaitEnd::kInterrupted;
  }
  summary(followed, progress);
  return counts.arrived == counts.all ? WaitEnd::kAllArrived : WaitEnd::kNotAllArrived;
}

}  // namespace quelvor::cli
