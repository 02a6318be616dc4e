/*
 * Keeps the records of book hand-overs in one JSON file. write_book_record takes an exclusive lock
 * on a separate lock file, reads the current records, drops any of the same folder, appends the
 * new one, trims to the newest kBooksKept and writes the whole file back. read_book_records reads
 * without that lock and reports handing-over records whose process is gone as stopped. Both parse
 * through records_from, which keeps only the entries record_from_json accepts.
 */
#include "book_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "descriptor.h"
#include "detached_process.h"
#include "private_file.h"
#include "state_folder.h"

namespace quelvor::cidm {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Used in both directions: a state without an entry here is written as an empty name, which
// record_from_json then refuses.
constexpr std::array<std::pair<HandOverState, std::string_view>, 3> kStateNames = {{
    {HandOverState::kHandingOver, "handing-over"},
    {HandOverState::kFinished, "finished"},
    {HandOverState::kStopped, "stopped"},
}};
// A writer holds the lock for one read and one rename; a lock held longer is a writer gone wrong.
constexpr auto kLockWait = 2s;

std::string path_in(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

// The lock of the records, held while they are read, changed and written back.
class RecordsLock {
 public:
  // O_NOFOLLOW makes a symbolic link fail to open; a lock file that is not a regular file or not
  // the user's leaves held_ false.
  explicit RecordsLock(const std::string& path)
      : file_(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600)) {
    struct stat info {};
    if (file_.get() < 0 || ::fstat(file_.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_uid != ::geteuid()) {
      return;
    }
    const auto end = std::chrono::steady_clock::now() + kLockWait;
    // Polls every 5 ms rather than blocking, so a writer stuck on the lock gives up after
    // kLockWait; the lock ends when file_ closes at destruction.
    while (::flock(file_.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      if (std::chrono::steady_clock::now() >= end) return;
      std::this_thread::sleep_for(5ms);
    }
    held_ = true;
  }
  bool held() const { return held_; }

 private:
  Descriptor file_;
  bool held_ = false;
};

// Nothing only when the text is not an object with a "books" array; a damaged entry is skipped, so
// the others still load.
std::optional<std::vector<BookRecord>> records_from(std::string_view content) {
  const Json parsed = Json::parse(content, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  const auto books = parsed.find("books");
  if (books == parsed.end() || !books->is_array()) return std::nullopt;
  std::vector<BookRecord> records;
  for (const Json& book : *books) {
    // Each entry is dumped back to text and parsed again by record_from_json.
    if (std::optional<BookRecord> record = record_from_json(book.dump())) {
      records.push_back(std::move(*record));
    }
  }
  return records;
}

}  // namespace

std::string record_json(const BookRecord& record) {
  std::string_view state;
  for (const auto& [value, name] : kStateNames) {
    if (value == record.state) state = name;
  }
  const Json json = {{"address", record.address},
                     {"title", record.title},
                     {"folder", record.folder},
                     {"episodes", record.episodes},
                     {"handed_over", record.handed_over},
                     {"state", state},
                     {"pid", record.pid},
                     {"started", record.started},
                     {"updated", record.updated}};
  // Written on one line; invalid UTF-8 in a string is replaced instead of making dump throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<BookRecord> record_from_json(std::string_view text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  BookRecord record;
  const auto text_member = [&json](const char* name, std::string& to) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_string()) return false;
    to = found->get<std::string>();
    return true;
  };
  // Accepts only non-negative integers that fit the target: an "episodes" of 3000000000 exceeds
  // int and refuses the whole record.
  const auto number_member = [&json](const char* name, auto& to) {
    const auto found = json.find(name);
    if (found == json.end() || !found->is_number_integer()) return false;
    const auto value = found->get<std::int64_t>();
    using Number = std::remove_reference_t<decltype(to)>;
    if (value < 0 || value > std::numeric_limits<Number>::max()) return false;
    to = static_cast<Number>(value);
    return true;
  };
  std::string state;
  if (!text_member("address", record.address) || !text_member("title", record.title) ||
      !text_member("folder", record.folder) || !text_member("state", state) ||
      !number_member("episodes", record.episodes) ||
      !number_member("handed_over", record.handed_over) || !number_member("pid", record.pid) ||
      !number_member("started", record.started) || !number_member("updated", record.updated)) {
    return std::nullopt;
  }
  const auto named = std::find_if(kStateNames.begin(), kStateNames.end(),
                                  [&state](const auto& entry) { return entry.second == state; });
  // A record needs a known state, a folder, at least one episode and no more handed over than
  // episodes: 10 episodes with 11 handed over is refused.
  if (named == kStateNames.end() || record.folder.empty() || record.episodes <= 0 ||
      record.handed_over > record.episodes) {
    return std::nullopt;
  }
  record.state = named->first;
  return record;
}

std::string write_book_record(std::string_view state_folder, const BookRecord& record) noexcept {
  try {
    std::string problem;
    const std::string folder(state_folder);
    // Any failure before the write returns a reason and leaves the file as it was.
    if (!make_private_folder(folder, problem)) return problem;
    const RecordsLock lock(path_in(folder, kBooksLockFile));
    if (!lock.held()) return "cannot lock the book records";

    const std::string path = path_in(folder, kBooksFile);
    std::vector<BookRecord> records;
    const PrivateFileRead read = read_state_file(path, {.max_bytes = kBooksFileLimit});
    if (read.outcome == PrivateFileRead::Outcome::kRead) {
      // Records that cannot be read are replaced: they are a view of what was, never the only one.
      records = records_from(read.content).value_or(std::vector<BookRecord>{});
    } else if (read.outcome != PrivateFileRead::Outcome::kMissing) {
      return "the book records " + read.problem;
    }
    // The new record goes last, so the list stays in order of last write, oldest first.
    std::erase_if(records, [&record](const BookRecord& r) { return r.folder == record.folder; });
    records.push_back(record);
    // With 201 records after the append, the first one, the least recently written, is erased.
    if (records.size() > kBooksKept) {
      records.erase(records.begin(),
                    records.begin() + static_cast<std::ptrdiff_t>(records.size() - kBooksKept));
    }
    // Built by hand so that each record sits on its own line.
    std::string content = "{\"books\": [";
    for (std::size_t i = 0; i < records.size(); ++i) {
      content += i == 0 ? "\n" : ",\n";
      content += record_json(records[i]);
    }
    content += "\n]}\n";
    if (!write_private_file(path, content)) return "cannot write the book records";
    return {};
  } catch (...) {
    return "cannot write the book records";
  }
}

BookRecords read_book_records(std::string_view state_folder) noexcept {
  try {
    BookRecords result;
    const PrivateFileRead read =
        read_state_file(path_in(state_folder, kBooksFile), {.max_bytes = kBooksFileLimit});
    if (read.outcome == PrivateFileRead::Outcome::kMissing) return result;
    if (read.outcome != PrivateFileRead::Outcome::kRead) {
      result.problem = "the book records " + read.problem;
      return result;
    }
    std::optional<std::vector<BookRecord>> records = records_from(read.content);
    if (!records) {
      result.problem = "the book records are not readable";
      return result;
    }
    // Only the returned copy changes; the file keeps "handing-over" until a writer replaces the
    // record.
    for (BookRecord& record : *records) {
      // A job that ended without telling (its process was killed) handed over no more.
      if (record.state == HandOverState::kHandingOver &&
          (record.pid <= 0 || record.pid > std::numeric_limits<pid_t>::max() ||
           !process_alive(static_cast<pid_t>(record.pid)))) {
        record.state = HandOverState::kStopped;
      }
    }
    result.books = std::move(*records);
    return result;
  } catch (...) {
    // Any exception gives no records and a problem, never a partial list.
    return {{}, "the book records are not readable"};
  }
}

}  // namespace quelvor::cidm
