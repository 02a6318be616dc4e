// The downloads as the window and `--status` show them: one book per save folder, one row per
// episode in hand-off order. Built from one batched aria2 answer and the journal of hand-offs that
// were never queued; no I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "book_records.h"
#include "journal.h"

namespace quelvor::downloads {

// How many waiting and how many ended downloads one update asks aria2 for. aria2 keeps at most
// 1000 ended ones by default (--max-download-result).
inline constexpr std::size_t kListLimit = 1000;

// The params of the one "system.multicall" per update: aria2.tellActive, aria2.tellWaiting(0,
// limit + 1) and aria2.tellStopped(-1, limit + 1) (newest first), each asking only for the keys
// the model reads.
nlohmann::json status_calls(std::size_t limit = kListLimit);

enum class EpisodeState { kWaiting, kDownloading, kPaused, kDone, kFailed };

// The state in words, as the program shows it ("等待", "下载中", "已暂停", "已完成", "失败").
std::string_view state_text(EpisodeState state);

struct Episode {
  std::string file_name;          // shown text: safe for a terminal and a window
  std::string gid;                // aria2's id; empty for a hand-off that was never queued
  std::uint64_t total_bytes = 0;  // 0 while aria2 does not know the size
  std::uint64_t done_bytes = 0;
  std::uint64_t speed = 0;  // bytes per second
  EpisodeState state = EpisodeState::kWaiting;
  std::string reason;        // for kFailed: why, in words (shown text)
  bool retry_helps = false;  // for kFailed: whether handing it over again can succeed
  // For a download in aria2 (to queue it again): its first address and its file name as aria2
  // has them, not made safe to show.
  std::string address;
  std::string raw_file_name;
  // The hand-off as the journal kept it, for a row that never reached aria2 (to retry it).
  std::optional<cidm::FailedHandOff> hand_off;
  // Something to know about a download that was queued (shown text): it went to the local aria2
  // because the one the settings name did not answer.
  std::string note;
};

// How a front end's hand-over of a book went, as its record tells.
enum class HandOver {
  kUnrecorded,   // no record: the episodes seen are all there is to go by
  kHandingOver,  // its job runs
  kFinished,     // every episode was handed over
  kStopped,      // the job ended before the last episode
};

struct Book {
  // The save folder: aria2's dir or the journal's folder, normalised as the library sends it; for
  // a journal folder that cannot be normalised, its raw text (and `normalised` is false).
  std::string folder;
  bool normalised = true;
  std::string name;               // the folder's last component (shown text)
  std::vector<Episode> episodes;  // in hand-off order: natural order of file names, then gid
  std::size_t episodes_done = 0;
  std::size_t episodes_failed = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_all = 0;  // of the sizes aria2 knows
  std::uint64_t speed = 0;
  // Bytes left / speed, rounded up; none while nothing moves, a running download's size is
  // unknown, or episodes are still to be handed over.
  std::optional<std::uint64_t> seconds_left;
  // From the book's record, when a front end kept one.
  HandOver hand_over = HandOver::kUnrecorded;
  std::size_t episodes_all = 0;  // the book's episode count; without a record, the rows'
  std::size_t handed_over = 0;   // episodes handed over, as the record tells
  std::string address;           // the book page's address (shown text)

  // Every episode of the book has arrived, and (when recorded) its hand-over ended normally.
  bool complete() const;
  // Episodes that are neither done nor failed yet, those still to be handed over included (a
  // stopped book's episodes never handed over are not: they will not come).
  std::size_t episodes_open() const;
};

struct Queue {
  std::vector<Book> books;  // in natural order of their folders
  // Parts of aria2's answer that could not be read (one of the calls failed, an unexpected
  // shape), shown text.
  std::vector<std::string> problems;
  bool lists_full = false;  // a list went past its limit: aria2 may hold more than is shown
  bool any_failed() const;
};

// The queue from aria2's answer to status_calls (nullptr: no aria2 answered) and the journal's
// records (oldest first). An episode is one save folder and file name: of several downloads of
// it, the latest counts (one waiting or running over ended ones, then the one that ended last),
// and a download in aria2 over a journal record, which stands for a hand-off that never reached
// it.
Queue queue_from(const nlohmann::json* answer, std::span<const cidm::FailedHandOff> journal,
                 std::size_t limit = kListLimit);

// Joins the books' records (oldest first) to the queue: a recorded book takes its episode count
// and how its hand-over went; a book still being handed over shows before its first download
// does. The record of a book whose hand-over ended and that has no rows left (cleared) is passed
// over.
void add_book_records(Queue& queue, std::span<const cidm::BookRecord> records);

// Natural order: runs of digits compare by their value ("2.mp3" before "10.mp3"), the rest
// bytewise.
bool natural_less(std::string_view a, std::string_view b);

}  // namespace quelvor::downloads
