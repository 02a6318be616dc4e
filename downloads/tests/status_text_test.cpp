// The text of --status and its exit code, from canned queues.
#include "status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvor::downloads {
namespace {

// Each byte count is divided by 1024 until it is under 1024, with one decimal place. So 3000 /
// 1024 ≈ 2.93 gives "2.9 KiB", and ~0, which is 2^64 − 1, comes to just under 2^64 / 2^50 = 16384
// PiB. Each duration shows its two largest units, with the lower one zero-padded: 185 s is 3 min 5
// s, so "3 分 05 秒", and 273600 s is 3 × 86400 + 14400, so "3 天 4 小时".
TEST(DownloadsText, ByteCountsAndDurations) {
  const std::vector<std::pair<std::uint64_t, std::string>> bytes = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {3000, "2.9 KiB"},
      {1048575, "1024.0 KiB"},  // rounds up without changing the unit
      {1048576, "1.0 MiB"},
      {1572864, "1.5 MiB"},
      {std::uint64_t{5} << 30, "5.0 GiB"},
      {~std::uint64_t{0}, "16384.0 PiB"},
  };
  for (const auto& [count, text] : bytes) {
    SCOPED_TRACE(count);
    EXPECT_EQ(byte_text(count), text);
  }
  const std::vector<std::pair<std::uint64_t, std::string>> durations = {
      {0, "0 秒"},
      {59, "59 秒"},
      {60, "1 分 00 秒"},
      {185, "3 分 05 秒"},
      {3600, "1 小时 00 分"},
      {7620, "2 小时 07 分"},
      {273600, "3 天 4 小时"},
  };
  for (const auto& [seconds, text] : durations) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(duration_text(seconds), text);
  }
}

// Builds one book with a done episode and a downloading episode. The byte counts are shifts: 3 <<
// 20 shows as 3.0 MiB, 4 << 20 as 4.0 MiB, and 512 << 10 as 512.0 KiB/s.
Book sample_book() {
  Book book;
  book.folder = "/home/u/书库/青山夜雨录";
  book.name = "青山夜雨录";
  Episode done;
  done.file_name = "1.mp3";
  done.state = EpisodeState::kDone;
  Episode running;
  running.file_name = "2.mp3";
  running.state = EpisodeState::kDownloading;
  book.episodes = {done, running};
  book.episodes_all = 2;
  book.episodes_done = 1;
  book.bytes_done = 3 << 20;
  book.bytes_all = 4 << 20;
  book.speed = 512 << 10;
  book.seconds_left = 2;
  return book;
}

// Makes a failed episode. Its reason is printed after "失败：", followed by 可重试 or 重试无用 depending on
// retry.
Episode failed(std::string name, std::string reason, bool retry) {
  Episode episode;
  episode.file_name = std::move(name);
  episode.state = EpisodeState::kFailed;
  episode.reason = std::move(reason);
  episode.retry_helps = retry;
  return episode;
}

// Only the two failed episodes get a row. The done episode and the downloading one appear only in
// the book line's counts.
TEST(DownloadsText, BookLineAndFailedRows) {
  Queue queue;
  queue.books.push_back(sample_book());
  Book& book = queue.books[0];
  book.episodes.push_back(failed("3.mp3", "找不到文件（aria2 错误 3：status=404）", true));
  book.episodes.push_back(failed("4.mp3", "参数被拒绝，未交给 aria2：bad address", false));
  book.episodes_all = 4;
  book.episodes_failed = 2;
  Aria2Contact aria2;
  aria2.contact = Contact::kAnswered;
  aria2.which = "程序自带的 aria2";
  // The journal state is empty, so no journal note is added. The exit code of 1 comes from the two
  // failed episodes.
  const StatusReport report = status_report(queue, aria2, {});
  EXPECT_EQ(report.text,
            "aria2：程序自带的 aria2，正在运行\n"
            "《青山夜雨录》 已完成 1/4 集，失败 2 集，3.0 MiB / 4.0 MiB，速度 512.0 KiB/s，"
            "剩余时间 2 秒，文件夹 /home/u/书库/青山夜雨录\n"
            "  失败：3.mp3：找不到文件（aria2 错误 3：status=404）（可重试）\n"
            "  失败：4.mp3：参数被拒绝，未交给 aria2：bad address（重试无用）\n"
            "共 1 本书，4 集，已完成 1 集，失败 2 集\n");
  EXPECT_EQ(report.exit_code, 1);
}

// A book with nothing left to do, done or failed, tells no time left.
TEST(DownloadsText, EndedBookHasNoTimeLeft) {
  Queue queue;
  queue.books.push_back(sample_book());
  Book& book = queue.books[0];
  book.episodes[1] = failed("2.mp3", "找不到文件", true);
  book.episodes_failed = 1;
  // Both episodes have ended, one done and one failed. With seconds_left cleared, the book line
  // leaves out the 剩余时间 part entirely.
  book.seconds_left.reset();
  Aria2Contact aria2;
  aria2.contact = Contact::kAnswered;
  aria2.which = "程序自带的 aria2";
  EXPECT_EQ(status_report(queue, aria2, {}).text,
            "aria2：程序自带的 aria2，正在运行\n"
            "《青山夜雨录》 已完成 1/2 集，失败 1 集，3.0 MiB / 4.0 MiB，速度 512.0 KiB/s，"
            "文件夹 /home/u/书库/青山夜雨录\n"
            "  失败：2.mp3：找不到文件（可重试）\n"
            "共 1 本书，2 集，已完成 1 集，失败 1 集\n");
}

TEST(DownloadsText, ExitCodeAndAria2Line) {
  Queue clean;
  clean.books.push_back(sample_book());
  // Episode 2 is still downloading here. Clearing seconds_left therefore prints "剩余时间 未知" rather
  // than dropping the part, unlike the ended book above.
  clean.books[0].seconds_left.reset();
  Queue with_problem = clean;
  with_problem.problems.push_back("aria2.tellStopped 出错：x");
  Queue full = clean;
  full.lists_full = true;

  Aria2Contact answered;
  answered.contact = Contact::kAnswered;
  answered.which = "QUELVOR_ARIA2_RPC 指定的 aria2";
  Aria2Contact none;
  none.contact = Contact::kNoneRunning;
  none.problem = "the library's aria2 is not running";
  none.notes.push_back(
      "QUELVOR_ARIA2_RPC 指定的 aria2 无法使用（no answer），改看程序自带的 aria2");
  Aria2Contact refused;
  refused.contact = Contact::kFailed;
  refused.which = "程序自带的 aria2";
  refused.problem = "aria2 答复了错误：no such method";

  struct Case {
    const char* what;
    const Queue* queue;
    const Aria2Contact* aria2;
    // Taken from the cases below, the three fields are the journal's read error, the count of
    // skipped journal lines and the book records' read error.
    JournalState journal;
    int exit_code;
    std::vector<std::string> parts;
  };
  const Queue empty;
  // Across these cases, an aria2 error, an unreadable part of the answer or an unreadable journal
  // gives exit code 1. No aria2 running, skipped journal lines, unreadable book records and full
  // lists still give 0.
  const std::vector<Case> cases = {
      {"all well",
       &clean,
       &answered,
       {},
       0,
       {"aria2：QUELVOR_ARIA2_RPC 指定的 aria2，正在运行\n", "剩余时间 未知",
        "共 1 本书，2 集，已完成 1 集，失败 0 集\n"}},
      {"no aria2 is no failure",
       &empty,
       &none,
       {},
       0,
       {"aria2：没有正在运行的 aria2（the library's aria2 is not running），只列出未能交给 aria2 "
        "的下载\n",
        "注意：QUELVOR_ARIA2_RPC 指定的 aria2 无法使用（no answer）", "共 0 本书"}},
      {"aria2 answered an error",
       &empty,
       &refused,
       {},
       1,
       {"aria2：程序自带的 aria2 的状态无法读取：aria2 答复了错误：no such method\n"}},
      {"part of the answer unreadable",
       &with_problem,
       &answered,
       {},
       1,
       {"注意：aria2.tellStopped 出错：x\n"}},
      {"journal unreadable",
       &clean,
       &answered,
       {"cannot open\x1b the journal", 0, ""},
       1,
       {"注意：失败记录无法读取：cannot open\xEF\xBF\xBD the journal\n"}},
      {"journal lines skipped",
       &clean,
       &answered,
       {"", 3, ""},
       0,
       {"注意：失败记录里有 3 行无法读取，已略过\n"}},
      // The records only make the text truer: without them the downloads are still told.
      {"book records unreadable",
       &clean,
       &answered,
       {"", 0, "are not readable"},
       0,
       {"注意：书的交接记录无法读取：are not readable\n"}},
      {"lists full", &full, &answered, {}, 0, {"只列出了一部分"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StatusReport report = status_report(*c.queue, *c.aria2, c.journal);
    EXPECT_EQ(report.exit_code, c.exit_code);
    for (const std::string& part : c.parts) {
      EXPECT_NE(report.text.find(part), std::string::npos) << report.text;
    }
  }
}

// The folder is the book's raw identity; the text shows it made safe.
TEST(DownloadsText, RawFolderIsShownSafely) {
  Queue queue;
  queue.books.push_back(sample_book());
  // The folder holds an escape sequence ended by a bell byte. normalised is false, so the text
  // adds a marker after the folder.
  queue.books[0].folder = "书库\\\x1b]0;x\x07";
  queue.books[0].normalised = false;
  const StatusReport report = status_report(queue, {}, {});
  // Chinese text in UTF-8 passes this check, since all its bytes are 0x80 or higher. Only C0
  // control bytes other than the line break fail.
  for (const char c : report.text) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\n') << static_cast<int>(byte);
  }
  EXPECT_NE(report.text.find("（无法规整的文件夹）"), std::string::npos);
}

TEST(DownloadsText, HelpSaysWhatTheProgramDoes) {
  const std::string help = help_text();
  for (const char* part : {"--status", "--help", "退出码为 0", "否则为 1", "QUELVOR_ARIA2_RPC",
                           "failures.jsonl", "未设置 DISPLAY"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quelvor::downloads
