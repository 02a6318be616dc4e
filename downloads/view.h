// What the downloads window shows, as a pure function of the queue: the texts of each book's
// header and each episode's row, progress fractions, and which actions can be taken. The window
// only draws this; the actions are planned from the same queue.
#pragma once

#include <string>
#include <vector>

#include "aria2_status.h"
#include "queue.h"
#include "status_text.h"

namespace quelvor::downloads {

struct EpisodeRowView {
  std::string name;
  std::string size;     // "1.5 MiB", or "大小未知" while aria2 does not know it
  double fraction = 0;  // 0 to 1
  std::string state;    // "下载中", "失败：reason（可重试）", ...
  bool failed = false;  // drawn in the colour of a failure
};

struct BookView {
  std::string title;     // "《name》"
  std::string episodes;  // "已完成 3/10 集，失败 1 集"
  std::string bytes;     // "12.0 MiB / 40.0 MiB"
  double fraction = 0;   // bytes done / all, else episodes done / all
  std::string speed;     // "速度 1.0 MiB/s"
  std::string time_left;  // "剩余 3 分 05 秒", "剩余时间未知", or empty when nothing is left to do
  bool can_open_folder = false;  // a normalised, absolute folder
  bool can_retry = false;        // a failed episode that a retry can help and can be retried
  std::vector<EpisodeRowView> rows;
};

struct QueueView {
  std::string aria2;               // which aria2, and how it answered
  std::vector<std::string> notes;  // notes on the aria2, the answer and the journal
  std::vector<BookView> books;
  bool can_pause_all = false;       // aria2 answered and something waits or runs
  bool can_resume_all = false;      // aria2 answered and something is paused
  bool can_retry_all = false;       // some book can retry
  bool can_clear_finished = false;  // aria2 answered and holds a finished episode
  bool running = false;             // something waits or runs: the window updates more often
};

QueueView queue_view(const Queue& queue, const Aria2Contact& aria2, const JournalState& journal);

// Whether the episode can be retried: a retry can help, and it either is a journal record (handed
// to the library again) or a download of an aria2 that answered, with an address to queue again.
bool can_retry(const Episode& episode, bool aria2_answered);

// An episode to queue again and the folder of its book.
struct RetryItem {
  std::string folder;
  Episode episode;
};

// The failed episodes of the book (or of all books, book == nullptr) that can be retried.
std::vector<RetryItem> retry_items(const Queue& queue, const Book* book, bool aria2_answered);

// The aria2 ids of the finished episodes shown, whose results "clear finished" removes.
std::vector<std::string> finished_gids(const Queue& queue);

}  // namespace quelvor::downloads
