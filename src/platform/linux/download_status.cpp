// The episodes' progress from the same reading as `quelvor-downloads --status`: one batched call
// to the aria2 the hand-off library uses and its journal of hand-offs never queued, made into
// books of episodes by the same model.
#include "platform/download_status.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "aria2_status.h"
#include "core/shown_text.h"
#include "download_request.h"
#include "queue.h"
#include "settings.h"

namespace quelvor::platform {

namespace {

// The name an episode of the model was handed over under.
const std::string& handed_over_name(const downloads::Episode& episode) {
  return episode.hand_off ? episode.hand_off->file_name.text : episode.raw_file_name;
}

EpisodeStatus status_of(const downloads::Episode& episode) {
  switch (episode.state) {
    case downloads::EpisodeState::kDone:
      return {EpisodeProgress::kArrived, {}};
    case downloads::EpisodeState::kFailed:
      return {EpisodeProgress::kFailed, episode.reason};
    case downloads::EpisodeState::kWaiting:
    case downloads::EpisodeState::kDownloading:
    case downloads::EpisodeState::kPaused:
      break;
  }
  return {EpisodeProgress::kPending, {}};
}

}  // namespace

DownloadStatus read_download_status(std::span<const WatchedEpisode> episodes) {
  DownloadStatus status;
  const downloads::JournalRead journal = downloads::read_journal_in_state_folder();
  const downloads::Aria2Status aria2 = downloads::read_aria2_status();
  if (aria2.contact.contact != downloads::Contact::kAnswered) {
    status.problem = aria2.contact.which.empty()
                         ? aria2.contact.problem
                         : aria2.contact.which + "：" + aria2.contact.problem;
    return status;
  }
  downloads::Queue queue = downloads::queue_from(&aria2.answer, journal.contents.failures);
  downloads::add_book_records(queue, journal.books);

  // Each episode of the model by its folder, as the library normalises it, and its name.
  std::map<std::pair<std::string_view, std::string_view>, const downloads::Episode*> known;
  for (const downloads::Book& book : queue.books) {
    for (const downloads::Episode& episode : book.episodes) {
      known.emplace(
          std::pair<std::string_view, std::string_view>(book.folder, handed_over_name(episode)),
          &episode);
    }
  }

  status.readable = true;
  status.episodes.reserve(episodes.size());
  for (const WatchedEpisode& watched : episodes) {
    std::string problem;
    const std::optional<std::string> folder =
        cidm::normalised_folder(watched.folder, {}, cidm::kNativePathStyle, problem);
    const auto found = folder ? known.find({*folder, watched.file_name}) : known.end();
    status.episodes.push_back(found == known.end() ? EpisodeStatus{} : status_of(*found->second));
  }
  return status;
}

std::string unfollowable_manager() {
  const std::optional<std::string> path = cidm::settings_path();
  if (!path || cidm::settings_from_file(*path).settings.manager != cidm::Manager::kUget) return {};
  return "设置文件 " + shown_text(*path) +
         " 选择了 uGet 作为下载管理器，uGet 不告诉下载进度，--wait 无法跟随；请不带 --wait 运行，"
         "在 uGet 的窗口里查看下载";
}

}  // namespace quelvor::platform
