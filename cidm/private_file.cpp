#include "private_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "descriptor.h"

namespace quelvor::cidm {
namespace {

using Outcome = PrivateFileRead::Outcome;

PrivateFileRead not_read(Outcome outcome, std::string problem) {
  PrivateFileRead result;
  result.outcome = outcome;
  result.problem = std::move(problem);
  return result;
}

PrivateFileRead failed(std::string_view what, int error) {
  return not_read(Outcome::kUnreadable, std::string(what) + ": " + std::strerror(error));
}

// Why the file described by `info` is not a private file of the user's, empty when it is.
std::string not_private(const struct stat& info, const PrivateFileRules& rules) {
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != ::geteuid()) return "is not the user's";
  if ((info.st_mode & rules.forbidden_mode_bits & 07777) != 0) {
    return "has permissions it must not have (others may read or write it)";
  }
  return {};
}

std::string larger_than(std::size_t max_bytes) {
  return "is larger than " + std::to_string(max_bytes) + " bytes";
}

// Reads from `offset` to the file's end or `max_bytes` bytes, whichever comes first, and never
// keeps more. `more` tells whether the file went on past the bound. Returns errno, 0 when read.
int read_within(int fd, off_t offset, std::size_t max_bytes, std::size_t expected,
                std::string& content, bool& more) {
  content.clear();
  content.reserve(std::min(max_bytes, expected));
  std::array<char, 65536> chunk{};
  more = false;
  for (;;) {
    // Once at the bound, one byte more tells whether the file ends there.
    const std::size_t want =
        content.size() < max_bytes ? std::min(chunk.size(), max_bytes - content.size()) : 1;
    const ssize_t got =
        ::pread(fd, chunk.data(), want, offset + static_cast<off_t>(content.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    if (content.size() >= max_bytes) {
      more = true;
      return 0;
    }
    content.append(chunk.data(), static_cast<std::size_t>(got));
  }
}

}  // namespace

PrivateFileRead read_state_file(std::string_view path, const PrivateFileRules& rules) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; O_NOFOLLOW: a symbolic link
  // is refused rather than followed; O_NOCTTY: a terminal never becomes this process's.
  const Descriptor file(
      ::open(std::string(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return not_read(Outcome::kMissing, {});
    if (error == ELOOP) return not_read(Outcome::kRefused, "is a symbolic link");
    return failed("cannot be opened", error);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return failed("cannot be examined", errno);
  // What it is is known before anything else is done with it, a lock included.
  if (std::string why = not_private(info, rules); !why.empty()) {
    return not_read(Outcome::kRefused, std::move(why));
  }
  if (rules.shared_lock) {
    while (::flock(file.get(), LOCK_SH) != 0) {
      if (errno != EINTR) return failed("cannot be locked", errno);
    }
    // Its writers may have changed it while the lock was awaited.
    if (::fstat(file.get(), &info) != 0) return failed("cannot be examined", errno);
    if (std::string why = not_private(info, rules); !why.empty()) {
      return not_read(Outcome::kRefused, std::move(why));
    }
  }
  if (rules.single_name && info.st_nlink != 1) {
    return not_read(Outcome::kRefused, "has another name (a hard link)");
  }
  if (!rules.tail && static_cast<std::uintmax_t>(info.st_size) > rules.max_bytes) {
    return not_read(Outcome::kRefused, larger_than(rules.max_bytes));
  }

  const auto size = static_cast<std::size_t>(info.st_size);
  const std::size_t start = rules.tail && size > rules.max_bytes ? size - rules.max_bytes : 0;
  PrivateFileRead result;
  bool more = false;
  if (const int error = read_within(file.get(), static_cast<off_t>(start), rules.max_bytes,
                                    size - start, result.content, more);
      error != 0) {
    return failed("cannot be read", error);
  }
  // A file that grew past the bound while it was read is refused as any larger one is; a tail
  // is the bound's worth from where it started.
  if (more && !rules.tail) {
    return not_read(Outcome::kRefused, larger_than(rules.max_bytes));
  }
  result.outcome = Outcome::kRead;
  result.cut = start > 0;
  return result;
}

}  // namespace quelvor::cidm
