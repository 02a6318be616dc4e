#include "journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "descriptor.h"
#include "download_request.h"
#include "gbk_to_utf8.h"
#include "own_daemon.h"
#include "private_file.h"

namespace quelvor::cidm {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<FailureKind, std::string_view>, 6> kKindNames = {{
    {FailureKind::kRefusedArguments, "refused-arguments"},
    {FailureKind::kNoAria2, "no-aria2"},
    {FailureKind::kRefusedByAria2, "refused-by-aria2"},
    {FailureKind::kInternal, "internal"},
    {FailureKind::kManagerFailed, "manager-failed"},
    {FailureKind::kWentLocal, "went-local"},
}};

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr char kHexDigits[] = "0123456789abcdef";

std::string to_hex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    hex += kHexDigits[b >> 4];
    hex += kHexDigits[b & 0x0F];
  }
  return hex;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

JournalText readable(const char* gbk, bool& shortened) {
  std::string_view bytes = gbk != nullptr ? std::string_view(gbk) : std::string_view();
  if (bytes.size() > kJournalTextLimit) {
    bytes = bytes.substr(0, kJournalTextLimit);
    shortened = true;
  }
  JournalText text;
  std::optional<std::string> utf8 = gbk_to_utf8(bytes);
  // The converter shows every sequence it cannot decode as U+FFFD, which no code page 936
  // sequence stands for: its presence means bytes were lost.
  if (!utf8 || utf8->find(kReplacement) != std::string::npos) text.original = std::string(bytes);
  if (utf8) text.text = std::move(*utf8);
  return text;
}

// nlohmann's writer escapes C0 characters only: DEL, C1 characters and the line and paragraph
// separators, which some readers take for line breaks, are escaped here. The writer's output is
// valid UTF-8 and these characters can only stand inside strings, so a linear pass suffices.
std::string escape_remaining_controls(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  const auto escape = [&out](unsigned code) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(code >> shift) & 0x0F];
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto b = static_cast<unsigned char>(json[i]);
    const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0u;
    const auto third = i + 2 < json.size() ? static_cast<unsigned char>(json[i + 2]) : 0u;
    if (b == 0x7F) {
      escape(b);
    } else if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      escape(next);
      ++i;
    } else if (b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
      escape(0x2028u + (third - 0xA8u));
      i += 2;
    } else {
      out += json[i];
    }
  }
  return out;
}

constexpr std::array<std::pair<std::string_view, JournalText FailedHandOff::*>, 4> kTextMembers = {{
    {"address", &FailedHandOff::address},
    {"folder", &FailedHandOff::folder},
    {"file_name", &FailedHandOff::file_name},
    {"user_agent", &FailedHandOff::user_agent},
}};

// The record's line, with its line break.
std::string journal_line(const FailedHandOff& failure) {
  Json json = Json::object();
  json["when"] = failure.when;
  json["kind"] = failure_kind_name(failure.kind);
  for (const auto& [name, member] : kTextMembers) json[std::string(name)] = (failure.*member).text;
  for (const auto& [name, member] : kTextMembers) {
    if ((failure.*member).original) {
      json[std::string(name) + "_hex"] = to_hex(*(failure.*member).original);
    }
  }
  json["detail"] = failure.detail;
  if (failure.shortened) json["shortened"] = true;
  // Bytes of the detail that are not UTF-8 become U+FFFD rather than failing the record.
  return escape_remaining_controls(json.dump(-1, ' ', false, Json::error_handler_t::replace)) +
         "\n";
}

std::optional<std::string> string_member(const Json& json, const std::string& name) {
  const auto found = json.find(name);
  if (found == json.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<FailedHandOff> parse_line(std::string_view line) {
  const Json json = Json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  FailedHandOff failure;
  const auto when = json.find("when");
  if (when == json.end() || !when->is_number_integer()) return std::nullopt;
  failure.when = when->get<std::int64_t>();
  const std::optional<std::string> kind_name = string_member(json, "kind");
  const std::optional<FailureKind> kind =
      kind_name ? failure_kind_from_name(*kind_name) : std::nullopt;
  if (!kind) return std::nullopt;
  failure.kind = *kind;
  for (const auto& [name, member] : kTextMembers) {
    std::optional<std::string> text = string_member(json, std::string(name));
    if (!text) return std::nullopt;
    (failure.*member).text = std::move(*text);
    const std::string hex_name = std::string(name) + "_hex";
    if (json.contains(hex_name)) {
      const std::optional<std::string> hex = string_member(json, hex_name);
      std::optional<std::string> bytes = hex ? from_hex(*hex) : std::nullopt;
      if (!bytes) return std::nullopt;
      (failure.*member).original = std::move(bytes);
    }
  }
  std::optional<std::string> detail = string_member(json, "detail");
  if (!detail) return std::nullopt;
  failure.detail = std::move(*detail);
  if (const auto shortened = json.find("shortened"); shortened != json.end()) {
    if (!shortened->is_boolean()) return std::nullopt;
    failure.shortened = shortened->get<bool>();
  }
  return failure;
}

// The journal must be a regular file of the user's that nobody else can read or write, and (once
// locked and known to be the one at its path) have no other name: whatever else is at its path is
// left alone.
bool private_regular_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Reads `size` bytes from `offset`; short when the file is.
std::string read_at(int fd, off_t offset, std::size_t size) {
  std::string content(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got =
        ::pread(fd, content.data() + done, size - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

bool lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The newest whole lines of `content` that fill at most `budget` bytes.
std::string_view newest_lines(std::string_view content, std::size_t budget) {
  // An unfinished last line (a write cut short) is dropped.
  const std::size_t end = content.rfind('\n');
  if (end == std::string_view::npos) return {};
  content = content.substr(0, end + 1);
  std::size_t start = content.size();
  while (start > 0) {
    // The line ending at start - 1 begins after the line break before it.
    const std::size_t previous =
        start >= 2 ? content.rfind('\n', start - 2) : std::string_view::npos;
    const std::size_t line_start = previous == std::string_view::npos ? 0 : previous + 1;
    if (content.size() - line_start > budget) break;
    start = line_start;
  }
  return content.substr(start);
}

std::string folder_without_trailing_slash(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  return std::string(folder);
}

// What a change of the journal does with the open, exclusively locked file and its status;
// returns why it failed, empty when it worked.
using JournalChange = std::function<std::string(int file, const struct stat& info)>;

// Runs `change` under an exclusive lock of the journal at `path`, once the file locked is known
// to be the one at the path and a private regular file with no other name. A missing journal is
// created (mode 0600) with `create`; without it, nothing is done.
std::string change_locked(const std::string& path, bool create, const JournalChange& change) {
  // A rewrite renames a new file over the journal while others may wait for the old one's lock:
  // the lock counts only when the file locked is still the one at the path. Many writers at once
  // may each lose that race many times over, so it is bounded in time, not in attempts, with a
  // pause that lets the rewriter finish.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // O_NONBLOCK: a FIFO at the path is refused at once instead of waiting for a reader;
  // O_NOCTTY: a terminal there never becomes this process's.
  const int flags =
      O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (create ? O_CREAT : 0);
  for (int attempt = 0; attempt == 0 || std::chrono::steady_clock::now() < end; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const Descriptor file(::open(path.c_str(), flags, 0600));
    if (file.get() < 0) {
      if (!create && errno == ENOENT) return {};
      return "cannot open the journal";
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !private_regular_file(info)) {
      return "the journal is not a file of the user's that only the user can read and write";
    }
    if (!lock(file.get(), LOCK_EX)) return "cannot lock the journal";
    struct stat current {};
    if (::lstat(path.c_str(), &current) != 0 || current.st_dev != info.st_dev ||
        current.st_ino != info.st_ino) {
      continue;
    }
    if (::fstat(file.get(), &info) != 0 || !private_regular_file(info) || info.st_nlink != 1) {
      return "the journal is not a file of the user's that only the user can read and write";
    }
    return change(file.get(), info);
  }
  return "the journal kept being replaced";
}

std::string append(std::string_view state_folder, const FailedHandOff& failure, std::size_t limit) {
  const std::string folder = folder_without_trailing_slash(state_folder);
  std::string problem;
  if (!make_private_folder(folder, problem)) return problem;
  std::string line = journal_line(failure);
  if (line.size() + 1 > limit / 2) return "the record is larger than the journal allows";
  const std::string path = journal_path(folder);
  return change_locked(path, true, [&](int file, const struct stat& info) -> std::string {
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size > 0 && read_at(file, info.st_size - 1, 1) != "\n") {
      line.insert(0, 1, '\n');  // the unfinished line stays one malformed line of its own
    }
    if (size + line.size() > limit) {
      const std::size_t kept = std::min(size, limit);
      const std::string content = read_at(file, static_cast<off_t>(size - kept), kept);
      if (content.size() != kept) return "cannot read the journal";
      // The newest half stays; an unfinished last line goes, and with it the break before the line.
      std::string rewritten(newest_lines(content, limit / 2));
      if (line.front() == '\n') line.erase(0, 1);
      rewritten += line;
      if (!write_private_file(path, rewritten)) return "cannot rewrite the journal";
      return {};
    }
    std::size_t done = 0;
    while (done < line.size()) {
      const ssize_t put = ::write(file, line.data() + done, line.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    if (done != line.size()) {
      // A line cut short would spoil the next one: the journal goes back to its former end.
      if (::ftruncate(file, info.st_size) != 0) return "cannot write the journal";
      return "cannot write the journal (the disk may be full)";
    }
    return {};
  });
}

// An episode as the downloads window tells episodes apart: its folder, normalised as the library
// sends it (else its text, marked as not normalised), and its file name.
struct EpisodeKey {
  std::string folder;
  bool normalised = false;
  std::string file_name;
  bool operator==(const EpisodeKey&) const = default;
};

EpisodeKey episode_key(const FailedHandOff& record) {
  std::string problem;
  if (std::optional<std::string> normal =
          normalised_folder(record.folder.text, {}, PathStyle::kPosix, problem)) {
    return {std::move(*normal), true, record.file_name.text};
  }
  return {record.folder.text, false, record.file_name.text};
}

std::string remove_episode(std::string_view state_folder, const FailedHandOff& episode,
                           std::size_t limit) {
  const std::string folder = folder_without_trailing_slash(state_folder);
  // No state folder, no journal: nothing to remove, and nothing is created.
  struct stat folder_info {};
  if (::lstat(folder.c_str(), &folder_info) != 0 && errno == ENOENT) return {};
  std::string problem;
  if (!make_private_folder(folder, problem)) return problem;
  const std::string path = journal_path(folder);
  const EpisodeKey removed = episode_key(episode);
  // The file name as this journal writes it: a line without it is no record of the episode and
  // is not parsed, so that a long journal costs a search, not a parse per line.
  const std::string written_name = escape_remaining_controls(
      Json(episode.file_name.text).dump(-1, ' ', false, Json::error_handler_t::replace));
  return change_locked(path, false, [&](int file, const struct stat& info) -> std::string {
    // Only the lines a reader takes are looked at (see read()); past them, nothing stays.
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t start = size > limit ? size - limit - 1 : 0;
    const std::string content = read_at(file, static_cast<off_t>(start), size - start);
    if (content.size() != size - start) return "cannot read the journal";
    std::size_t at = 0;
    if (start > 0) {
      const std::size_t first_break = content.find('\n');
      at = first_break == std::string::npos ? content.size() : first_break + 1;
    }
    // Every other line stays as it is, malformed ones and an unfinished last one included.
    std::string kept;
    kept.reserve(content.size() - at);
    bool any_removed = false;
    while (at < content.size()) {
      const std::size_t line_break = content.find('\n', at);
      const std::size_t end = line_break == std::string::npos ? content.size() : line_break + 1;
      const std::string_view line = std::string_view(content).substr(at, end - at);
      at = end;
      if (line_break != std::string::npos && line.find(written_name) != std::string_view::npos) {
        const std::optional<FailedHandOff> record = parse_line(line.substr(0, line.size() - 1));
        if (record && episode_key(*record) == removed) {
          any_removed = true;
          continue;
        }
      }
      kept += line;
    }
    if (!any_removed) return {};
    if (!write_private_file(path, kept)) return "cannot rewrite the journal";
    return {};
  });
}

JournalContents read(std::string_view state_folder, std::size_t limit) {
  JournalContents contents;
  const std::string path = journal_path(folder_without_trailing_slash(state_folder));
  // Past the bound, reading starts one byte early so that a line starting right at the bound is
  // known to be whole; the line it cuts into is skipped.
  const PrivateFileRead journal =
      read_state_file(path, {.max_bytes = limit < SIZE_MAX ? limit + 1 : limit,
                             .tail = true,
                             .shared_lock = true,
                             .single_name = true});
  switch (journal.outcome) {
    case PrivateFileRead::Outcome::kRead:
      break;
    case PrivateFileRead::Outcome::kMissing:
      return contents;
    case PrivateFileRead::Outcome::kRefused:
      contents.problem =
          "the journal is not a file of the user's that only the user can read and write";
      return contents;
    case PrivateFileRead::Outcome::kUnreadable:
      contents.problem = "the journal " + journal.problem;
      return contents;
  }
  const std::string& content = journal.content;
  std::size_t at = 0;
  if (journal.cut) {
    const std::size_t first_break = content.find('\n');
    at = first_break == std::string::npos ? content.size() : first_break + 1;
  }
  while (at < content.size()) {
    const std::size_t line_break = content.find('\n', at);
    if (line_break == std::string::npos) {  // an unfinished line
      ++contents.malformed;
      break;
    }
    const std::string_view line = std::string_view(content).substr(at, line_break - at);
    at = line_break + 1;
    if (line.empty()) continue;
    std::optional<FailedHandOff> failure = parse_line(line);
    if (failure) {
      contents.failures.push_back(std::move(*failure));
    } else {
      ++contents.malformed;
    }
  }
  return contents;
}

}  // namespace

std::string_view failure_kind_name(FailureKind kind) {
  for (const auto& [known, name] : kKindNames) {
    if (known == kind) return name;
  }
  return "internal";
}

std::optional<FailureKind> failure_kind_from_name(std::string_view name) {
  for (const auto& [kind, known] : kKindNames) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

FailedHandOff failed_hand_off(FailureKind kind, const char* address, const char* folder,
                              const char* file_name, const char* user_agent,
                              std::string_view detail, std::int64_t when) {
  FailedHandOff failure;
  failure.when = when;
  failure.kind = kind;
  failure.address = readable(address, failure.shortened);
  failure.folder = readable(folder, failure.shortened);
  failure.file_name = readable(file_name, failure.shortened);
  failure.user_agent = readable(user_agent, failure.shortened);
  if (detail.size() > kJournalTextLimit) {
    detail = detail.substr(0, kJournalTextLimit);
    failure.shortened = true;
  }
  failure.detail = detail;
  return failure;
}

std::string journal_path(std::string_view state_folder) {
  std::string path(state_folder);
  if (path.empty() || path.back() != '/') path += '/';
  return path + kJournalFile;
}

std::string append_to_journal(std::string_view state_folder, const FailedHandOff& failure,
                              std::size_t limit) noexcept {
  try {
    return append(state_folder, failure, limit);
  } catch (...) {
    return "cannot journal the hand-off (out of memory)";
  }
}

std::string journal_failure(FailureKind kind, const char* address, const char* folder,
                            const char* file_name, const char* user_agent,
                            std::string_view detail) noexcept {
  try {
    const std::optional<std::string> state = state_folder();
    if (!state) return "no state folder (no home folder)";
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return append(*state,
                  failed_hand_off(kind, address, folder, file_name, user_agent, detail,
                                  static_cast<std::int64_t>(now.count())),
                  kJournalLimit);
  } catch (...) {
    return "cannot journal the hand-off (out of memory)";
  }
}

std::string remove_episode_from_journal(std::string_view state_folder, const FailedHandOff& episode,
                                        std::size_t limit) noexcept {
  try {
    return remove_episode(state_folder, episode, limit);
  } catch (...) {
    return "cannot change the journal (out of memory)";
  }
}

JournalContents read_journal(std::string_view state_folder, std::size_t limit) noexcept {
  try {
    return read(state_folder, limit);
  } catch (...) {
    JournalContents contents;
    contents.problem = "cannot read the journal (out of memory)";
    return contents;
  }
}

}  // namespace quelvor::cidm
