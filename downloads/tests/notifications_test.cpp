// Which notifications an update of the queue gives: from queues built by hand, step by step as the
// window reads them.
#include "notifications.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelvor::downloads {
namespace {

using S = EpisodeState;

// Builds one episode; the reason is stored only when the state is kFailed, so every other state
// keeps an empty reason whatever is passed, and a failed episode given no reason gets the default
// not-found text. Passing a different gid for the same file name is how the runs below stand for a
// new download of the same episode.
Episode episode(std::string name, S state, std::string gid = "g",
                std::string reason = "找不到文件：404") {
  Episode e;
  e.file_name = std::move(name);
  e.gid = std::move(gid);
  e.state = state;
  if (state == S::kFailed) e.reason = std::move(reason);
  return e;
}

// Builds a book the way the model fills one: done and failed counts and the total are counted from
// the episodes given, so the notification code sees totals that agree with the episodes.
Book book(std::string name, std::vector<Episode> episodes) {
  Book b;
  // The folder is built before the name is moved from; swapping these two lines would build the
  // folder from a moved-from string.
  b.folder = "/books/" + name;
  b.name = std::move(name);
  for (const Episode& e : episodes) {
    if (e.state == S::kDone) ++b.episodes_done;
    if (e.state == S::kFailed) ++b.episodes_failed;
  }
  // The episodes are moved in only after the counting loop has read them, and episodes_all is
  // taken from the member after the move.
  b.episodes = std::move(episodes);
  b.episodes_all = b.episodes.size();
  return b;
}

// Holds only the books; problems and the other fields stay at their defaults, as for a whole
// answer.
Queue queue(std::vector<Book> books) {
  Queue q;
  q.books = std::move(books);
  return q;
}

// What the second run expects when the two-episode book 甲 becomes complete.
const Notification kDoneA{"下载完成", "《甲》全部 2 集已下载完成"};

TEST(DownloadsNotifications, StepsOfTheQueue) {
  // what names the step in the failure trace, queue is that update's queue, and told is the exact
  // list of notifications expected, in order.
  struct Step {
    const char* what;
    Queue queue;
    std::vector<Notification> told;
  };
  // Each step is the queue of one update; what it tells is against the step before (the first
  // has none before it).
  const std::vector<std::vector<Step>> runs = {
      {{"at start, what is complete or failed is not told",
        queue({book("甲", {episode("1.mp3", S::kDone), episode("2.mp3", S::kDone)}),
               book("乙", {episode("1.mp3", S::kFailed)})}),
        {}},
       {"nothing changed",
        queue({book("甲", {episode("1.mp3", S::kDone), episode("2.mp3", S::kDone)}),
               book("乙", {episode("1.mp3", S::kFailed)})}),
        {}}},
      {{"running",
        queue({book("甲", {episode("1.mp3", S::kDone), episode("2.mp3", S::kDownloading)})}),
        {}},
       {"the book completes",
        queue({book("甲", {episode("1.mp3", S::kDone), episode("2.mp3", S::kDone)})}),
        {kDoneA}},
       {"complete still: not told again",
        queue({book("甲", {episode("1.mp3", S::kDone), episode("2.mp3", S::kDone)})}),
        {}}},
      {{"running",
        queue({book("甲", {episode("1.mp3", S::kDownloading), episode("2.mp3", S::kWaiting),
                           episode("3.mp3", S::kWaiting)})}),
        {}},
       {"two episodes of one book fail in one update: one notification, the first reason",
        queue({book("甲", {episode("1.mp3", S::kFailed, "g1", "网络问题：连接被拒绝"),
                           episode("2.mp3", S::kFailed, "g2", "找不到文件：404"),
                           episode("3.mp3", S::kDownloading)})}),
        {{"下载失败", "《甲》有 2 集下载失败：网络问题：连接被拒绝"}}},
       {"a failure already told is not told again; the third is new",
        queue({book("甲", {episode("1.mp3", S::kFailed, "g1", "网络问题：连接被拒绝"),
                           episode("2.mp3", S::kFailed, "g2"),
                           episode("3.mp3", S::kFailed, "g3", "超时")})}),
        {{"下载失败", "《甲》有 1 集下载失败：超时"}}},
       {"failed and not complete: nothing",
        queue({book("甲", {episode("1.mp3", S::kFailed, "g1"), episode("2.mp3", S::kFailed, "g2"),
                           episode("3.mp3", S::kFailed, "g3")})}),
        {}}},
      {{"two books run",
        queue({book("甲", {episode("1.mp3", S::kDownloading)}),
               book("乙", {episode("1.mp3", S::kDownloading)})}),
        {}},
       {"another book fails, one completes: each is told, in the books' order",
        queue({book("甲", {episode("1.mp3", S::kDone)}),
               book("乙", {episode("1.mp3", S::kFailed, "g", "")})}),
        {{"下载完成", "《甲》全部 1 集已下载完成"}, {"下载失败", "《乙》有 1 集下载失败"}}},
       {"a book that appears complete at once is told",
        queue({book("甲", {episode("1.mp3", S::kDone)}),
               book("乙", {episode("1.mp3", S::kFailed, "g", "")}),
               book("丙", {episode("1.mp3", S::kDone)})}),
        {{"下载完成", "《丙》全部 1 集已下载完成"}}}},
      {{"failed", queue({book("甲", {episode("1.mp3", S::kFailed, "g1")})}), {}},
       {"queued again", queue({book("甲", {episode("1.mp3", S::kDownloading, "g2")})}), {}},
       {"failed again: told again",
        queue({book("甲", {episode("1.mp3", S::kFailed, "g2")})}),
        {{"下载失败", "《甲》有 1 集下载失败：找不到文件：404"}}},
       {"queued again and failed again between two updates: a new download, told again",
        queue({book("甲", {episode("1.mp3", S::kFailed, "g3")})}),
        {{"下载失败", "《甲》有 1 集下载失败：找不到文件：404"}}},
       {"then completes after a retry",
        queue({book("甲", {episode("1.mp3", S::kDone, "g4")})}),
        {{"下载完成", "《甲》全部 1 集已下载完成"}}}},
  };
  // Each run begins with no previous queue, so its first step is a start: the first run shows that
  // books already complete or failed at a start tell nothing.
  for (const std::vector<Step>& run : runs) {
    // Points into the const runs vector, which is neither resized nor changed during the loop, so
    // the pointer stays valid for the next step.
    const Queue* previous = nullptr;
    for (const Step& step : run) {
      SCOPED_TRACE(step.what);
      // The whole vector is compared, so the number of notifications, their order across books and
      // their exact texts all count.
      EXPECT_EQ(notifications(previous, step.queue), step.told);
      previous = &step.queue;
    }
  }
}

// The expected text is built from whole characters, kNotifiedReasonLength of them plus an
// ellipsis; each 错 takes three bytes in UTF-8, so a cut counted in bytes or one that splits a
// character fails the comparison.
TEST(DownloadsNotifications, LongReasonIsShortenedOnACharacter) {
  std::string reason;
  for (int i = 0; i < 100; ++i) reason += "错";
  // The episode starts as waiting so that the failure is new against the queue before; passing no
  // previous queue would make it a start and tell nothing.
  const Queue before = queue({book("甲", {episode("1.mp3", S::kWaiting)})});
  const Queue after = queue({book("甲", {episode("1.mp3", S::kFailed, "g", reason)})});
  std::string cut;
  for (std::size_t i = 0; i < kNotifiedReasonLength; ++i) cut += "错";
  EXPECT_EQ(notifications(&before, after),
            (std::vector<Notification>{{"下载失败", "《甲》有 1 集下载失败：" + cut + "…"}}));
}

// aria2 going away or answering in part changes the books without anything having happened:
// the tracker starts over then instead of telling what is complete or failed again.
TEST(DownloadsNotifications, TrackerStartsOverWhenAria2IsReadDifferently) {
  const Queue running = queue({book("甲", {episode("1.mp3", S::kDownloading)})});
  const Queue done = queue({book("甲", {episode("1.mp3", S::kDone)})});
  // A book known only from the journal, as when aria2 is gone; journal_two adds a second failed
  // episode so that a new failure can happen without aria2.
  const Queue journal_only = queue({book("乙", {episode("1.mp3", S::kFailed, "")})});
  const Queue journal_two =
      queue({book("乙", {episode("1.mp3", S::kFailed, ""), episode("2.mp3", S::kFailed, "")})});
  // The same books as done, but with a problem from tellStopped, standing for an answer where one
  // of the calls failed.
  Queue partial = done;
  partial.problems.push_back("aria2.tellStopped: error");

  // The second argument of update is true where the messages say aria2 answers and false where it
  // is gone; each change of it, or of whether the answer is partial, is expected to act as a
  // start.
  NotificationTracker tracker;
  EXPECT_TRUE(tracker.update(done, true).empty()) << "start";
  EXPECT_TRUE(tracker.update(journal_only, false).empty()) << "aria2 gone: a start";
  // Still without aria2, the second failed episode is new against the update before, so exactly
  // one notification is told.
  EXPECT_EQ(tracker.update(journal_two, false).size(), 1u) << "a new failure without aria2";
  // done is read again three times under a changed reading (aria2 back, a partial answer, a whole
  // answer again), and each is a start, so its completion is never told.
  EXPECT_TRUE(tracker.update(done, true).empty()) << "aria2 back: a start";
  EXPECT_TRUE(tracker.update(partial, true).empty()) << "a partial answer: a start";
  EXPECT_TRUE(tracker.update(done, true).empty()) << "a whole answer again: a start";
  // Only a running update followed by done under the same whole reading tells the completion.
  EXPECT_TRUE(tracker.update(running, true).empty());
  EXPECT_EQ(tracker.update(done, true),
            (std::vector<Notification>{{"下载完成", "《甲》全部 1 集已下载完成"}}));
}

// A window started later goes on from the record the one before it kept: nothing is told twice,
// and what happened while no window showed is told once.
TEST(DownloadsNotifications, ALaterWindowGoesOnFromWhatWasTold) {
  const Queue failed_and_running = queue({book("甲", {episode("1.mp3", S::kFailed, "g1")}),
                                          book("乙", {episode("1.mp3", S::kDownloading)})});
  // Given an empty told queue rather than none: unlike a start, the failure of 甲 is new against it
  // and is told.
  NotificationTracker first_window{Queue{}};
  EXPECT_EQ(first_window.update(failed_and_running, true).size(), 1u)
      << "the first window ever tells the failure it finds";
  // record_to_keep gives a text only after something new was told; the second call right after
  // gives nothing, and so does a call after an update that told nothing.
  const std::optional<std::string> record = first_window.record_to_keep();
  ASSERT_TRUE(record);
  EXPECT_FALSE(first_window.record_to_keep()) << "nothing new to keep";
  EXPECT_TRUE(first_window.update(failed_and_running, true).empty());
  EXPECT_FALSE(first_window.record_to_keep());

  // While no window showed: 乙 completed, and 甲's episode was queued again and failed again.
  const Queue later = queue(
      {book("甲", {episode("1.mp3", S::kFailed, "g2")}), book("乙", {episode("1.mp3", S::kDone)})});
  // Against the record parsed back by told_queue, 乙 has become complete and 甲 has a failed
  // download under a new gid, so both count as new; they are expected as one summary notification
  // counting one completed book and one book with failures.
  NotificationTracker second_window{told_queue(*record)};
  // All of it in one notification, not one per book.
  EXPECT_EQ(
      second_window.update(later, true),
      (std::vector<Notification>{
          {"下载失败",
           "自上次打开下载窗口以来：1 本书已下载完成，1 本书有集下载失败。详情见下载窗口。"}}));
  // The record the second window keeps includes what it told, so a third window reading the same
  // queue finds nothing new.
  NotificationTracker third_window{told_queue(*second_window.record_to_keep())};
  EXPECT_TRUE(third_window.update(later, true).empty()) << "told already";
}

TEST(DownloadsNotifications, MalformedToldRecordIsNone) {
  // Each text must give no queue: empty, an object, an array holding a number, a folder that is
  // not a string, and a failed entry that is a one-element array.
  for (const char* record : {"", "{}", "[1]", R"([{"folder":1,"complete":true,"failed":[]}])",
                             R"([{"folder":"/b","complete":true,"failed":[["1.mp3"]]}])"}) {
    SCOPED_TRACE(record);
    EXPECT_FALSE(told_queue(record));
  }
}

}  // namespace
}  // namespace quelvor::downloads
