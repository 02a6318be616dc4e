// Asking the aria2 the hand-off library uses for its downloads: one batched call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_records.h"
#include "journal.h"
#include "queue.h"

namespace quelvor::downloads {

// The largest answer the status call takes. An episode costs aria2 about 550 bytes of answer
// with a 110-byte address and a 30-character folder (its path is written twice, "/" as "\/"), so
// this leaves room for both full lists (2 x kListLimit) of episodes with long addresses and
// folders. The hand-offs keep the library's own, smaller bound.
inline constexpr std::size_t kStatusAnswerBytes = std::size_t{8} << 20;

enum class Contact {
  kAnswered,     // an aria2 answered the call
  kNoneRunning,  // no aria2 to ask: neither a named one that answers nor the library's own
  kFailed,       // an aria2 answered, but with an error
};

// Which aria2 was asked and how it went, in words for the window and the text.
struct Aria2Contact {
  Contact contact = Contact::kNoneRunning;
  std::string which;               // the aria2 that was asked last
  std::string problem;             // why it gave no status
  std::vector<std::string> notes;  // settings file problems; a named aria2 passed over
};

struct Aria2Status {
  Aria2Contact contact;
  nlohmann::json answer;  // the call's result, when answered
};

// The aria2 named by QUELVOR_ARIA2_RPC or the settings file, else (as the library does when that
// one cannot be used) the library's own daemon, shown to be the listener before its secret is
// sent. Starts no aria2.
Aria2Status read_aria2_status(std::size_t limit = kListLimit);

// Brings back the queue the library's own aria2 saved when it ended: starts that aria2, as a
// hand-off would, when none runs and its saved queue holds a download (cidm::resume_saved_queue),
// within the time of one reading. Called once before the first reading of the window and of
// --status. Gives the note to show when the queue could not be brought back, else nothing.
std::optional<std::string> resume_saved_queue();

// The journal as far as the text and the window need it besides its records.
struct JournalState {
  std::string problem;          // why it could not be read; empty when it was
  std::size_t malformed = 0;    // lines skipped
  std::string records_problem;  // why the book records could not be read; empty when they were
};

// The journal of failed hand-offs in the library's state folder and the books' records, and what
// there is to say about reading them (they could not be read, lines were skipped, there is no
// state folder).
struct JournalRead {
  cidm::JournalContents contents;
  std::vector<cidm::BookRecord> books;
  JournalState state;
};
JournalRead read_journal_in_state_folder();

// Any call to that same aria2, found the same way; `answer` holds the call's result.
Aria2Status call_aria2(const std::string& method, const nlohmann::json& params,
                       std::size_t max_answer_bytes = kStatusAnswerBytes);

}  // namespace quelvor::downloads
