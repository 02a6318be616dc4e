/*
 * Turns a Queue into what the downloads window draws: texts, progress fractions and flags for the
 * actions, without changing the queue. queue_view passes each book through book_view, which builds
 * one row per episode with row_view, and folds the states of books and episodes into window-wide
 * flags and notes. can_retry is the one rule behind both the retry flags and retry_items, so a
 * book's retry flag is set just when retry_items for that book finds an episode. finished_gids
 * collects the ids that clearing finished downloads acts on.
 */
#include "view.h"

#include <algorithm>

#include "core/shown_text.h"

namespace quelvor::downloads {
namespace {

// Keeps the result within 0 to 1: an unknown size (all 0) counts as nothing done, and done past
// all, e.g. 120 of 100, counts as 1.
double fraction_of(std::uint64_t done, std::uint64_t all) {
  if (all == 0) return 0;
  if (done >= all) return 1;
  return static_cast<double>(done) / static_cast<double>(all);
}

EpisodeRowView row_view(const Episode& episode, bool aria2_answered) {
  EpisodeRowView row;
  row.name = episode.file_name;
  row.size = episode.total_bytes > 0 ? byte_text(episode.total_bytes) : "大小未知";
  // A done episode shows full even when its size never became known, where fraction_of would give
  // 0.
  row.fraction = episode.state == EpisodeState::kDone
                     ? 1.0
                     : fraction_of(episode.done_bytes, episode.total_bytes);
  row.state = std::string(state_text(episode.state));
  if (episode.state == EpisodeState::kDownloading && episode.speed > 0) {
    row.state += "，" + byte_text(episode.speed) + "/s";
  }
  if (!episode.note.empty()) row.state += "；" + episode.note;
  if (episode.state == EpisodeState::kFailed) {
    row.failed = true;
    row.state += "：" + episode.reason;
    // A failed row tells whether retrying is worth it; neither suffix shows when a retry would
    // help but can_retry refuses, e.g. an aria2 download while aria2 did not answer.
    if (!episode.retry_helps) {
      row.state += "（重试无用）";
    } else if (can_retry(episode, aria2_answered)) {
      row.state += "（可重试）";
    }
  }
  return row;
}

// How far the book has come: every episode counts, those not handed over yet as nothing done; an
// episode's share is its bytes when its size is known.
double book_fraction(const Book& book) {
  if (book.episodes_all == 0) return 0;
  // Byte totals are used only when every episode is listed and the total is known; otherwise each
  // episode is one equal share.
  if (book.episodes.size() == book.episodes_all && book.bytes_all > 0) {
    return fraction_of(book.bytes_done, book.bytes_all);
  }
  double done = 0;
  for (const Episode& episode : book.episodes) {
    done += episode.state == EpisodeState::kDone
                ? 1.0
                : fraction_of(episode.done_bytes, episode.total_bytes);
  }
  // E.g. episodes_all 4, with one done and one half through listed: (1 + 0.5) / 4 = 0.375; min
  // caps the result when more episodes are listed than episodes_all.
  return std::min(1.0, done / static_cast<double>(book.episodes_all));
}

BookView book_view(const Book& book, bool aria2_answered) {
  BookView view;
  view.title = "《" + book.name + "》";
  view.episodes = episodes_text(book);
  view.bytes = byte_text(book.bytes_done) + " / " + byte_text(book.bytes_all);
  view.fraction = book_fraction(book);
  view.speed = "速度 " + byte_text(book.speed) + "/s";
  bool unfinished = false;
  for (const Episode& episode : book.episodes) {
    // Collects whether anything is still waiting, downloading or paused, so that time_left reads
    // unknown rather than empty while work remains.
    unfinished = unfinished || episode.state == EpisodeState::kWaiting ||
                 episode.state == EpisodeState::kDownloading ||
                 episode.state == EpisodeState::kPaused;
    view.can_retry = view.can_retry ||
                     (episode.state == EpisodeState::kFailed && can_retry(episode, aria2_answered));
    view.rows.push_back(row_view(episode, aria2_answered));
  }
  if (book.seconds_left) {
    view.time_left = "剩余 " + duration_text(*book.seconds_left);
  } else if (unfinished || book.episodes_open() > 0) {
    view.time_left = "剩余时间未知";
  }
  // An empty or relative folder leaves the open button inactive.
  view.can_open_folder = book.normalised && !book.folder.empty() && book.folder.front() == '/';
  return view;
}

std::string aria2_words(const Aria2Contact& aria2) {
  switch (aria2.contact) {
    case Contact::kAnswered:
      return "aria2：" + aria2.which + "，正在运行";
    case Contact::kNoneRunning:
      return "aria2：没有正在运行的 aria2（" + aria2.problem + "），只列出未能交给 aria2 的下载";
    case Contact::kFailed:
      return "aria2：" + aria2.which + " 的状态无法读取：" + aria2.problem;
  }
  // Reached only for a contact value outside the three cases.
  return {};
}

}  // namespace

bool can_retry(const Episode& episode, bool aria2_answered) {
  if (episode.state != EpisodeState::kFailed || !episode.retry_helps) return false;
  if (episode.hand_off) return true;
  return aria2_answered && !episode.gid.empty() && !episode.address.empty();
}

QueueView queue_view(const Queue& queue, const Aria2Contact& aria2, const JournalState& journal) {
  const bool answered = aria2.contact == Contact::kAnswered;
  QueueView view;
  view.aria2 = aria2_words(aria2);
  view.notes = aria2.notes;
  for (const std::string& problem : queue.problems) view.notes.push_back(problem);
  if (queue.lists_full) {
    view.notes.push_back("aria2 里的下载多于每类 " + std::to_string(kListLimit) +
                         " 项，只列出了一部分");
  }
  if (!journal.problem.empty()) {
    view.notes.push_back("失败记录无法读取：" + shown_text(journal.problem));
  }
  if (journal.malformed > 0) {
    view.notes.push_back("失败记录里有 " + std::to_string(journal.malformed) +
                         " 行无法读取，已略过");
  }
  if (!journal.records_problem.empty()) {
    view.notes.push_back("书的交接记录无法读取：" + shown_text(journal.records_problem));
  }
  for (const Book& book : queue.books) {
    BookView book_shown = book_view(book, answered);
    view.can_retry_all = view.can_retry_all || book_shown.can_retry;
    view.books.push_back(std::move(book_shown));
    for (const Episode& episode : book.episodes) {
      const bool moving =
          episode.state == EpisodeState::kWaiting || episode.state == EpisodeState::kDownloading;
      view.running = view.running || moving;
      // Pause, resume and clear go through aria2, so only episodes with a gid count, and only when
      // aria2 answered; running counts every waiting or downloading episode either way.
      if (!answered || episode.gid.empty()) continue;
      view.can_pause_all = view.can_pause_all || moving;
      view.can_resume_all = view.can_resume_all || episode.state == EpisodeState::kPaused;
      view.can_clear_finished = view.can_clear_finished || episode.state == EpisodeState::kDone;
    }
  }
  return view;
}

std::vector<RetryItem> retry_items(const Queue& queue, const Book* book, bool aria2_answered) {
  std::vector<RetryItem> items;
  for (const Book& each : queue.books) {
    // A null book selects every book; otherwise books are matched by address, so the pointer must
    // point into this same queue.books.
    if (book != nullptr && &each != book) continue;
    for (const Episode& episode : each.episodes) {
      if (can_retry(episode, aria2_answered)) items.push_back({each.folder, episode});
    }
  }
  return items;
}

std::vector<std::string> finished_gids(const Queue& queue) {
  std::vector<std::string> gids;
  for (const Book& book : queue.books) {
    for (const Episode& episode : book.episodes) {
      // Done episodes without a gid are not aria2's downloads and are skipped.
      if (episode.state == EpisodeState::kDone && !episode.gid.empty()) {
        gids.push_back(episode.gid);
      }
    }
  }
  return gids;
}

}  // namespace quelvor::downloads
