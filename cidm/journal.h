// The journal of hand-offs that could not be queued: one JSON object per line in the state
// folder, read by the window (as failed rows of their book) and by `--status`. It also keeps
// notes about hand-offs that were queued, but not where the settings said (kind "went-local"):
// see is_failure().
//
// A line holds, in this order:
//   "when"        seconds since 1970-01-01 UTC
//   "kind"        "refused-arguments", "no-aria2", "refused-by-aria2", "internal",
//                 "manager-failed" (failures) or "went-local" (a note)
//   "address", "folder", "file_name", "user_agent"
//                 the arguments converted from code page 936 to UTF-8; a byte sequence that does
//                 not convert shows as U+FFFD
//   "address_hex", "folder_hex", "file_name_hex", "user_agent_hex"
//                 only for an argument that does not convert exactly: the bytes received, in
//                 lower-case hexadecimal, so that none is lost
//   "detail"      the reason, as the library reported it
//   "shortened"   only when true: an argument or the detail was longer than kJournalTextLimit
//                 bytes and only its start is kept (such a hand-off cannot be retried as it was)
// Control characters (C0, DEL, C1) and the Unicode line and paragraph separators never appear raw:
// they are written as \uXXXX escapes. Readers ignore members they do not know.
// A record stays until a hand-off of the same episode (its folder and file name) is queued again
// (remove_episode_from_journal), or until trimming to the bound drops it; a note is written after
// that removal, so an episode has at most its latest note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::cidm {

inline constexpr char kJournalFile[] = "failures.jsonl";
// The journal never grows beyond this; when an append would pass it, the oldest records go and
// the newest ones filling at most half of it stay.
inline constexpr std::size_t kJournalLimit = std::size_t{1} << 20;
// The most bytes of each argument, and of the detail, that a record keeps.
inline constexpr std::size_t kJournalTextLimit = 4096;

enum class FailureKind {
  kRefusedArguments,  // nothing queued: missing or refused arguments
  kNoAria2,           // no aria2 could take the download
  kRefusedByAria2,    // aria2 refused the download
  kInternal,          // an unexpected failure inside the library
  kManagerFailed,     // the download manager chosen instead of aria2 (uGet) did not take it
  // Not a failure: the download was queued in the library's own aria2 because the aria2 the
  // settings name did not answer (with "fallback = local"); the detail tells why.
  kWentLocal,
};

// Whether a record of this kind is a hand-off that was not queued; a note (kWentLocal) is not.
constexpr bool is_failure(FailureKind kind) {
  return kind != FailureKind::kWentLocal;
}

// The kind's name in the journal, e.g. "no-aria2".
std::string_view failure_kind_name(FailureKind kind);
std::optional<FailureKind> failure_kind_from_name(std::string_view name);

// One argument of a hand-off, made readable.
struct JournalText {
  std::string text;  // UTF-8; what does not convert shows as U+FFFD
  // The bytes received, when `text` does not give them back exactly (a byte sequence that is not
  // code page 936, or a failed conversion).
  std::optional<std::string> original;
  bool operator==(const JournalText&) const = default;
};

// A hand-off that was not queued.
struct FailedHandOff {
  std::int64_t when = 0;  // seconds since 1970-01-01 UTC
  FailureKind kind = FailureKind::kInternal;
  JournalText address;
  JournalText folder;
  JournalText file_name;
  JournalText user_agent;
  std::string detail;      // the reason; secrets already masked by the caller
  bool shortened = false;  // a text was cut to kJournalTextLimit bytes
  bool operator==(const FailedHandOff&) const = default;
};

// The record of a hand-off with the arguments as the library received them (code page 936, null:
// empty), at `when`.
FailedHandOff failed_hand_off(FailureKind kind, const char* address, const char* folder,
                              const char* file_name, const char* user_agent,
                              std::string_view detail, std::int64_t when);

// The journal's path in the state folder.
std::string journal_path(std::string_view state_folder);

// Adds the record as one line, under an exclusive lock of the journal. The folder is created for
// the user alone when missing, and must be the user's and writable by nobody else; the journal
// must be a regular file of the user's that only the user can read or write (created with mode
// 0600). When the line would take the journal past `limit`, the journal is rewritten with the
// newest records that fill at most half of it, then the line. Returns why the record was not
// written, empty when it was; never throws.
std::string append_to_journal(std::string_view state_folder, const FailedHandOff& failure,
                              std::size_t limit = kJournalLimit) noexcept;

// Journals a hand-off that was not queued (or a note of one that was: kWentLocal), now, in the
// state folder the library uses: one call per failure path. Returns why it was not journaled, empty
// when it was; never throws.
std::string journal_failure(FailureKind kind, const char* address, const char* folder,
                            const char* file_name, const char* user_agent,
                            std::string_view detail) noexcept;

// Removes every record of the same episode as `episode`: the same file name text and the same
// folder, once normalised as the library sends it (a folder that cannot be normalised: the same
// text), so that an episode that was queued again no longer shows as failed through an older
// record. Under an exclusive lock of the journal, with the checks of an append; every other line
// stays as it was. Only the lines within the journal's last `limit` bytes, those a reader takes,
// are looked at, and only they stay when one is removed. No journal: nothing to do. Returns why
// the journal could not be changed, empty when it was (or needed no change); never throws.
std::string remove_episode_from_journal(std::string_view state_folder, const FailedHandOff& episode,
                                        std::size_t limit = kJournalLimit) noexcept;

struct JournalContents {
  std::vector<FailedHandOff> failures;  // oldest first
  std::size_t malformed = 0;            // lines skipped because they are not a record
  std::string problem;                  // why the journal could not be read; empty when it was
};

// The journal's records, under a shared lock: those within its last `limit` bytes. No journal
// gives no records and no problem.
JournalContents read_journal(std::string_view state_folder,
                             std::size_t limit = kJournalLimit) noexcept;

}  // namespace quelvor::cidm
