// The window's view of the queue, from queues built by hand: the texts of headers and rows, the
// progress fractions, which actions are offered, and what retry and clear act on.
#include "view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvor::downloads {
namespace {

// An empty gid means the episode never reached aria2, so it gets no address either. Any failed
// episode gets a retryable 404 reason.
Episode episode(std::string name, EpisodeState state, std::uint64_t total = 0,
                std::uint64_t done = 0, std::string gid = "g") {
  Episode e;
  e.file_name = std::move(name);
  e.raw_file_name = e.file_name;
  e.gid = std::move(gid);
  e.address = e.gid.empty() ? "" : "http://h/" + e.file_name;
  e.state = state;
  e.total_bytes = total;
  e.done_bytes = done;
  if (state == EpisodeState::kFailed) {
    e.reason = "找不到文件：404";
    e.retry_helps = true;
  }
  return e;
}

// A row from the failure journal: it has no gid and carries a hand-off record. Whether a retry is
// offered for it rests on retry_helps.
Episode journal_row(std::string name, bool retry_helps) {
  Episode e = episode(std::move(name), EpisodeState::kFailed, 0, 0, "");
  e.retry_helps = retry_helps;
  e.hand_off = cidm::FailedHandOff{};
  return e;
}

// The book's counts and byte sums are added up from its episodes, and episodes_all is just their
// number. This keeps the header consistent with the rows.
Book book(std::vector<Episode> episodes, std::string folder = "/home/u/书") {
  Book b;
  b.folder = std::move(folder);
  b.name = "书";
  for (const Episode& e : episodes) {
    b.episodes_done += e.state == EpisodeState::kDone ? 1 : 0;
    b.episodes_failed += e.state == EpisodeState::kFailed ? 1 : 0;
    b.bytes_done += e.done_bytes;
    b.bytes_all += e.total_bytes;
  }
  b.episodes = std::move(episodes);
  b.episodes_all = b.episodes.size();
  return b;
}

Aria2Contact answered() {
  return {Contact::kAnswered, "程序自带的 aria2", {}, {}};
}
Aria2Contact none() {
  return {Contact::kNoneRunning, "程序自带的 aria2", "没有记录", {}};
}

TEST(DownloadsView, BookHeaderAndRows) {
  Book b = book({episode("1.mp3", EpisodeState::kDone, 2048, 2048, "a"),
                 episode("2.mp3", EpisodeState::kDownloading, 4096, 1024, "b"),
                 episode("3.mp3", EpisodeState::kFailed, 0, 0, "c"),
                 episode("4.mp3", EpisodeState::kWaiting, 0, 0, "d")});
  b.episodes[1].speed = 1024;
  b.speed = 1024;
  b.seconds_left = 3;
  // The bytes come to 2048 + 1024 = 3072 out of 2048 + 4096 = 6144, hence "3.0 KiB / 6.0 KiB" and
  // a fraction of 0.5. The downloading episode alone makes view.running true.
  const QueueView view = queue_view({{b}, {}, false}, answered(), {});
  ASSERT_EQ(view.books.size(), 1u);
  const BookView& shown = view.books[0];
  EXPECT_EQ(shown.title, "《书》");
  EXPECT_EQ(shown.episodes, "已完成 1/4 集，失败 1 集");
  EXPECT_EQ(shown.bytes, "3.0 KiB / 6.0 KiB");
  EXPECT_DOUBLE_EQ(shown.fraction, 0.5);
  EXPECT_EQ(shown.speed, "速度 1.0 KiB/s");
  EXPECT_EQ(shown.time_left, "剩余 3 秒");
  EXPECT_TRUE(shown.can_open_folder);
  EXPECT_TRUE(shown.can_retry);

  struct Row {
    const char* name;
    const char* size;
    double fraction;
    const char* state;
    bool failed;
  };
  // A row with a total of 0 shows 大小未知 and a fraction of 0. The fraction for 2.mp3 is 1024 / 4096
  // = 0.25.
  const Row expected[] = {
      {"1.mp3", "2.0 KiB", 1.0, "已完成", false},
      {"2.mp3", "4.0 KiB", 0.25, "下载中，1.0 KiB/s", false},
      {"3.mp3", "大小未知", 0.0, "失败：找不到文件：404（可重试）", true},
      {"4.mp3", "大小未知", 0.0, "等待", false},
  };
  ASSERT_EQ(shown.rows.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(shown.rows[i].name, expected[i].name);
    EXPECT_EQ(shown.rows[i].size, expected[i].size);
    EXPECT_DOUBLE_EQ(shown.rows[i].fraction, expected[i].fraction);
    EXPECT_EQ(shown.rows[i].state, expected[i].state);
    EXPECT_EQ(shown.rows[i].failed, expected[i].failed);
  }
  EXPECT_TRUE(view.running);
}

TEST(DownloadsView, ActionsOfferedFollowTheQueue) {
  struct Case {
    const char* name;
    std::vector<Episode> episodes;
    Aria2Contact aria2;
    bool pause, resume, retry, clear, running;
  };
  // Pause is offered for downloading or waiting episodes, resume for paused ones, and clear for
  // done ones. Retry is offered for a failed aria2 download only while aria2 answers, and for a
  // journal row only when retry_helps is set.
  const Case cases[] = {
      {"nothing", {}, answered(), false, false, false, false, false},
      {"running",
       {episode("1", EpisodeState::kDownloading)},
       answered(),
       true,
       false,
       false,
       false,
       true},
      {"waiting",
       {episode("1", EpisodeState::kWaiting)},
       answered(),
       true,
       false,
       false,
       false,
       true},
      {"paused",
       {episode("1", EpisodeState::kPaused)},
       answered(),
       false,
       true,
       false,
       false,
       false},
      {"done", {episode("1", EpisodeState::kDone)}, answered(), false, false, false, true, false},
      {"failed in aria2",
       {episode("1", EpisodeState::kFailed)},
       answered(),
       false,
       false,
       true,
       false,
       false},
      // Without an aria2 an aria2 download cannot be queued again, but a journal row can be
      // handed to the library, which starts its own.
      {"failed in aria2, aria2 gone",
       {episode("1", EpisodeState::kFailed)},
       none(),
       false,
       false,
       false,
       false,
       false},
      {"journal row", {journal_row("1", true)}, none(), false, false, true, false, false},
      {"journal row a retry cannot help",
       {journal_row("1", false)},
       none(),
       false,
       false,
       false,
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue;
    if (!c.episodes.empty()) queue.books.push_back(book(c.episodes));
    const QueueView view = queue_view(queue, c.aria2, {});
    EXPECT_EQ(view.can_pause_all, c.pause);
    EXPECT_EQ(view.can_resume_all, c.resume);
    EXPECT_EQ(view.can_retry_all, c.retry);
    EXPECT_EQ(view.can_clear_finished, c.clear);
    EXPECT_EQ(view.running, c.running);
    if (!view.books.empty()) {
      EXPECT_EQ(view.books[0].can_retry, c.retry);
    }
  }
}

TEST(DownloadsView, RetryAndClearActOnTheRightEpisodes) {
  Queue queue;
  queue.books.push_back(book({episode("1.mp3", EpisodeState::kDone, 1, 1, "a"),
                              episode("2.mp3", EpisodeState::kFailed, 0, 0, "b"),
                              journal_row("3.mp3", true), journal_row("4.mp3", false)},
                             "/home/u/甲"));
  queue.books.push_back(book({episode("1.mp3", EpisodeState::kFailed, 0, 0, "c"),
                              episode("2.mp3", EpisodeState::kDone, 1, 1, "d")},
                             "/home/u/乙"));

  // For the first book with aria2 present, the retry items are the failed download "b" and journal
  // row 3.mp3. Row 4.mp3, which a retry cannot help, is left out, as is the done episode.
  const std::vector<RetryItem> first = retry_items(queue, &queue.books[0], true);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].folder, "/home/u/甲");
  EXPECT_EQ(first[0].episode.gid, "b");
  EXPECT_TRUE(first[1].episode.hand_off.has_value());

  // A null book means every book, so "c" from the second book joins the two items above, making 3.
  EXPECT_EQ(retry_items(queue, nullptr, true).size(), 3u);
  // Without an aria2 only the journal row is handed over again.
  const std::vector<RetryItem> offline = retry_items(queue, nullptr, false);
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0].episode.file_name, "3.mp3");

  // Done gids are gathered across books in queue order: "a" from the first book, then "d" from the
  // second.
  EXPECT_EQ(finished_gids(queue), (std::vector<std::string>{"a", "d"}));
}

TEST(DownloadsView, FoldersAndNotes) {
  Book relative = book({journal_row("1", true)}, "书/第一部");
  relative.normalised = false;
  // The three parts are the books, the problems and whether the lists are full. Both books here
  // lack an openable folder: one is relative and not normalised, the other is empty.
  Queue queue{{relative, book({}, "")}, {"aria2.tellWaiting 出错"}, true};
  const QueueView view = queue_view(queue, none(), {"坏了", 2, "记录坏了"});
  EXPECT_FALSE(view.books[0].can_open_folder);
  EXPECT_FALSE(view.books[1].can_open_folder);
  EXPECT_EQ(view.aria2, "aria2：没有正在运行的 aria2（没有记录），只列出未能交给 aria2 的下载");
  // The notes keep this order: the queue's own problems, the full-lists note, then the journal
  // error, the skipped-line count and the book-record error.
  EXPECT_EQ(view.notes,
            (std::vector<std::string>{"aria2.tellWaiting 出错",
                                      "aria2 里的下载多于每类 1000 项，只列出了一部分",
                                      "失败记录无法读取：坏了", "失败记录里有 2 行无法读取，已略过",
                                      "书的交接记录无法读取：记录坏了"}));
  // Nothing left to do: no time is shown.
  EXPECT_EQ(view.books[1].time_left, "");
}

}  // namespace
}  // namespace quelvor::downloads
