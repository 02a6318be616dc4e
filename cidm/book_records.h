// The books the front ends hand over, recorded as the job goes: one JSON file in the state folder,
// read by the downloads window and `--status`, so that a book still being handed over, one whose
// hand-over was stopped and one whose every episode was handed over are told apart, whatever the
// download manager has seen of it so far.
//
// The file holds one object, {"books": [...]}, each record with "address", "title", "folder" (the
// save folder as handed over with every episode, UTF-8), "episodes", "handed_over", "state"
// ("handing-over", "finished" or "stopped"), "pid" (the front end's process), "started" and
// "updated" (seconds since 1970-01-01 UTC). Readers ignore members they do not know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::cidm {

inline constexpr char kBooksFile[] = "books.json";
inline constexpr char kBooksLockFile[] = "books.lock";
// The most records kept: the oldest go first.
inline constexpr std::size_t kBooksKept = 200;
// The file is never read past this.
inline constexpr std::size_t kBooksFileLimit = std::size_t{1} << 20;

enum class HandOverState {
  kHandingOver,  // its job runs
  kFinished,     // every episode was handed over
  kStopped,      // the job ended before the last episode (or its process is gone)
};

struct BookRecord {
  std::string address;  // the book page's address
  std::string title;
  std::string folder;  // the save folder handed over with each episode
  int episodes = 0;
  int handed_over = 0;
  HandOverState state = HandOverState::kHandingOver;
  std::int64_t pid = 0;  // the process of the front end that hands it over
  std::int64_t started = 0;
  std::int64_t updated = 0;
  bool operator==(const BookRecord&) const = default;
};

std::string record_json(const BookRecord& record);
std::optional<BookRecord> record_from_json(std::string_view json);

// Adds the record, or replaces the one of the same folder (a book handed over again starts
// afresh), under a lock of the records; keeps the newest kBooksKept. The state folder must be the
// user's alone (it is made so when missing). Returns why the record was not written, empty when it
// was; never throws.
std::string write_book_record(std::string_view state_folder, const BookRecord& record) noexcept;

struct BookRecords {
  std::vector<BookRecord> books;  // oldest first
  std::string problem;            // why the records could not be read; empty when they were
};

// The records. One still handing over whose process has ended reads as stopped. No file gives no
// records and no problem.
BookRecords read_book_records(std::string_view state_folder) noexcept;

}  // namespace quelvor::cidm
