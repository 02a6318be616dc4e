/*
 * Builds what `--status` prints and its exit code, plus the byte, duration and help texts the
 * program shows. status_report writes a line about the aria2 contact and then every note and
 * reading problem. Next comes each book's totals line, followed by that book's failed episodes and
 * per-episode notes, and a closing line summing all books. book_line and episodes_text show each
 * book; byte_text and duration_text format its sizes, speed and time left.
 */
#include "status_text.h"
#include "core/shown_text.h"

#include <array>
#include <cstdio>

namespace quelvor::downloads {
namespace {

// Pads only values below 10, so 5 gives "05" and 42 stays "42".
std::string two_digits(std::uint64_t value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

std::string aria2_line(const Aria2Contact& aria2) {
  switch (aria2.contact) {
    case Contact::kAnswered:
      return "aria2：" + aria2.which + "，正在运行\n";
    case Contact::kNoneRunning:
      return "aria2：没有正在运行的 aria2（" + aria2.problem + "），只列出未能交给 aria2 的下载\n";
    case Contact::kFailed:
      return "aria2：" + aria2.which + " 的状态无法读取：" + aria2.problem + "\n";
  }
  // Reached only if `contact` holds a value none of the cases name; the report then starts without
  // an aria2 line.
  return {};
}

std::string book_line(const Book& book) {
  std::string line = "《" + book.name + "》 " + episodes_text(book);
  line += "，" + byte_text(book.bytes_done) + " / " + byte_text(book.bytes_all);
  line += "，速度 " + byte_text(book.speed) + "/s";
  // A book with nothing left to do has no time left to tell.
  if (book.episodes_open() > 0) {
    // A book with open episodes but no estimate shows "未知" rather than leaving the field out.
    line += "，剩余时间 " + (book.seconds_left ? duration_text(*book.seconds_left) : "未知");
  }
  line += "，文件夹 " + shown_text(book.folder);
  if (!book.normalised) line += "（无法规整的文件夹）";
  return line + "\n";
}

std::string failure_line(const Episode& episode) {
  return "  " + std::string(state_text(EpisodeState::kFailed)) + "：" + episode.file_name + "：" +
         episode.reason + (episode.retry_helps ? "（可重试）" : "（重试无用）") + "\n";
}

}  // namespace

StatusReport status_report(const Queue& queue, const Aria2Contact& aria2,
                           const JournalState& journal) {
  StatusReport report;
  report.text = aria2_line(aria2);
  for (const std::string& note : aria2.notes) report.text += "注意：" + note + "\n";
  for (const std::string& problem : queue.problems) report.text += "注意：" + problem + "\n";
  // The note names kListLimit, not whatever limit the queue was built with.
  if (queue.lists_full) {
    report.text +=
        "注意：aria2 里的下载多于每类 " + std::to_string(kListLimit) + " 项，只列出了一部分\n";
  }
  // The journal's problem texts go through shown_text here; queue problems and aria2 notes are
  // appended as they come.
  if (!journal.problem.empty()) {
    report.text += "注意：失败记录无法读取：" + shown_text(journal.problem) + "\n";
  }
  if (journal.malformed > 0) {
    report.text +=
        "注意：失败记录里有 " + std::to_string(journal.malformed) + " 行无法读取，已略过\n";
  }
  if (!journal.records_problem.empty()) {
    report.text += "注意：书的交接记录无法读取：" + shown_text(journal.records_problem) + "\n";
  }

  std::size_t episodes = 0;
  std::size_t done = 0;
  std::size_t failed = 0;
  for (const Book& book : queue.books) {
    report.text += book_line(book);
    for (const Episode& episode : book.episodes) {
      if (episode.state == EpisodeState::kFailed) report.text += failure_line(episode);
      if (!episode.note.empty()) {
        report.text += "  注意：" + episode.file_name + "：" + episode.note + "\n";
      }
    }
    // Sums episodes_all, the record's count when one exists, so episodes not yet handed over count
    // in the total.
    episodes += book.episodes_all;
    done += book.episodes_done;
    failed += book.episodes_failed;
  }
  report.text += "共 " + std::to_string(queue.books.size()) + " 本书，" + std::to_string(episodes) +
                 " 集，已完成 " + std::to_string(done) + " 集，失败 " + std::to_string(failed) +
                 " 集\n";

  // A missing aria2 (kNoneRunning), malformed journal lines and unreadable book records only add
  // notes and leave the exit code at 0 unless an episode failed.
  const bool unreadable =
      aria2.contact == Contact::kFailed || !queue.problems.empty() || !journal.problem.empty();
  report.exit_code = failed > 0 || unreadable ? 1 : 0;
  return report;
}

std::string episodes_text(const Book& book) {
  const std::size_t all = book.episodes_all;
  std::string text =
      "已完成 " + std::to_string(book.episodes_done) + "/" + std::to_string(all) + " 集";
  if (book.episodes_failed > 0) text += "，失败 " + std::to_string(book.episodes_failed) + " 集";
  if (book.hand_over == HandOver::kHandingOver) {
    text += "，正在交给下载管理器（已交出 " + std::to_string(book.handed_over) + "/" +
            std::to_string(all) + " 集）";
  } else if (book.hand_over == HandOver::kStopped && book.handed_over < all) {
    text += "，交接已停止（" + std::to_string(all - book.handed_over) + " 集未交出）";
  }
  return text;
}

std::string byte_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
  // Tenths of the unit, rounded, computed in integers so that no size loses precision.
  std::size_t unit = 0;
  std::uint64_t scale = 1024;
  // Stops at the first scale that leaves a whole part below 1024, or at PiB, past which the whole
  // part just grows. For 3000 bytes the scale stays 1024.
  while (unit + 1 < kUnits.size() && bytes / scale >= 1024) {
    scale *= 1024;
    ++unit;
  }
  const std::uint64_t whole = bytes / scale;
  // Rounds the remainder to the nearest tenth: 3000 gives whole 2 and tenths (952·10 + 512) / 1024
  // = 9, so "2.9 KiB".
  std::uint64_t tenths = ((bytes % scale) * 10 + scale / 2) / scale;
  std::uint64_t shown_whole = whole;
  // A remainder that rounds up to a full unit carries: 2047 bytes gives whole 1 and tenths 10,
  // shown as "2.0 KiB".
  if (tenths == 10) {
    ++shown_whole;
    tenths = 0;
  }
  return std::to_string(shown_whole) + "." + std::to_string(tenths) + " " + kUnits[unit];
}

std::string duration_text(std::uint64_t seconds) {
  constexpr std::uint64_t kMinute = 60;
  constexpr std::uint64_t kHour = 60 * kMinute;
  constexpr std::uint64_t kDay = 24 * kHour;
  // Seconds are truncated, not rounded; 3725 gives 1 hour and 125 % 3600... that is, 3725 % 3600 /
  // 60 = 2, so "1 小时 02 分".
  if (seconds < kMinute) return std::to_string(seconds) + " 秒";
  if (seconds < kHour) {
    return std::to_string(seconds / kMinute) + " 分 " + two_digits(seconds % kMinute) + " 秒";
  }
  if (seconds < kDay) {
    return std::to_string(seconds / kHour) + " 小时 " + two_digits(seconds % kHour / kMinute) +
           " 分";
  }
  // Days and hours are shown without padding: 273600 seconds gives "3 天 4 小时".
  return std::to_string(seconds / kDay) + " 天 " + std::to_string(seconds % kDay / kHour) + " 小时";
}

std::string help_text() {
  return "用法：quelvor-downloads [--status | --help]\n"
         "\n"
         "显示有声书各集下载的进度：交接库 CIDM.so 把每一集交给 aria2 排队，本程序向同一个\n"
         "aria2 查询，每本书（每个保存文件夹）一节：书名、已完成的集数与总集数、字节数、速度、\n"
         "剩余时间；每集一行：文件名、大小、状态（等待、下载中、已暂停、已完成、失败）和失败的\n"
         "原因。交接库未能交给 aria2 的集（见状态文件夹中的失败记录 failures.jsonl）也列为失败。\n"
         "\n"
         "  --status  以文字列出每本书的合计和每个失败的集及其原因，适合终端或没有图形界面的\n"
         "            机器；没有失败时退出码为 0，否则为 1\n"
         "  --help    显示本说明\n"
         "\n"
         "不带选项时打开下载窗口；没有图形界面（未设置 DISPLAY）时改为 --status 的文字。\n"
         "\n"
         "所查询的 aria2：环境变量 QUELVOR_ARIA2_RPC（及 QUELVOR_ARIA2_SECRET）或设置文件\n"
         "$XDG_CONFIG_HOME/quelvor/settings.ini 的 [aria2] rpc 指定的；未指定或无法使用时，\n"
         "交接库自己启动的 aria2（状态文件夹 $QUELVOR_ARIA2_STATE，否则\n"
         "$XDG_STATE_HOME/quelvor 或 ~/.local/state/quelvor）。本程序从不启动 aria2。\n";
}

}  // namespace quelvor::downloads
