// The queue as text for a terminal (`quelvor-downloads --status`), and the program's help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "aria2_status.h"
#include "queue.h"

namespace quelvor::downloads {

// What --status prints and the exit code it ends with.
struct StatusReport {
  std::string text;   // UTF-8 lines; every text from aria2 or the journal already made safe
  int exit_code = 0;  // 0: nothing failed; 1: an episode failed, or the status could not be read
};

// One line about the aria2, notes, then a line per book with its totals, each followed by a line
// per failed episode with its reason, and a closing line with the totals of all books.
StatusReport status_report(const Queue& queue, const Aria2Contact& aria2,
                           const JournalState& journal);

// Byte counts as people read them: "512 B", "2.9 KiB", "1.5 MiB", "3.2 GiB".
std::string byte_text(std::uint64_t bytes);
// A book's episodes in words: done and failed of all its episodes, and, when its record tells,
// that it is still being handed over or that its hand-over stopped with episodes never handed over.
std::string episodes_text(const Book& book);
// A duration: "45 秒", "3 分 05 秒", "2 小时 07 分", "3 天 4 小时".
std::string duration_text(std::uint64_t seconds);

// What the program does and how to call it.
std::string help_text();

}  // namespace quelvor::downloads
