// Reading a file of the state folder, one way for every reader: the file must be the user's own,
// private, regular file at its path, and is read without waiting and within a bound.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quelvor::cidm {

// What a file must be to be read, and how much of it is read.
struct PrivateFileRules {
  // The most bytes read. A larger file is refused, unless `tail` is set.
  std::size_t max_bytes = 0;
  // Permission bits the file must not have: by default nobody but the user may read or write it.
  unsigned forbidden_mode_bits = 077;
  // A larger file gives its last `max_bytes` bytes (as of the moment it is looked at) instead of
  // being refused.
  bool tail = false;
  // Read under a shared lock (flock) of the file, for files whose writers lock them.
  bool shared_lock = false;
  // Refuse a file with another name (a hard link) as well.
  bool single_name = false;
};

// What came of reading a file.
struct PrivateFileRead {
  enum class Outcome {
    kRead,        // `content` holds the file (or its tail)
    kMissing,     // nothing at the path
    kRefused,     // something at the path that is not a file of the rules: see `problem`
    kUnreadable,  // it could not be opened, locked or read: see `problem`
  };
  Outcome outcome = Outcome::kMissing;
  std::string content;
  // Why it was not read, to follow the file's name ("is not a regular file", "cannot be
  // locked: ..."); empty when it was read or is missing.
  std::string problem;
  bool cut = false;  // with `tail`: bytes before `content` were left out

  bool read() const { return outcome == Outcome::kRead; }
  // The content when the file was read, else nothing.
  std::optional<std::string> content_if_read() const& {
    return read() ? std::optional<std::string>(content) : std::nullopt;
  }
  std::optional<std::string> content_if_read() && {
    return read() ? std::optional<std::string>(std::move(content)) : std::nullopt;
  }
};

// Reads the file at `path`: never through a symbolic link, never waiting on a FIFO or device,
// only a regular file of the effective user without `forbidden_mode_bits`, of at most
// `max_bytes` bytes (or its tail), read to its end or the bound, whichever comes first. Never
// throws but for lack of memory.
PrivateFileRead read_state_file(std::string_view path, const PrivateFileRules& rules);

}  // namespace quelvor::cidm
