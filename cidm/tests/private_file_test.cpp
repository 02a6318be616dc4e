// Reading a file of the state folder: only a private regular file of the user's, within its
// bound, and never waiting on what stands at the path instead.
#include "private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace quelvor::cidm {
namespace {

namespace fs = std::filesystem;
using Outcome = PrivateFileRead::Outcome;
using testing::TempFolder;

// The read, on a thread of its own: nothing when it has not answered within a few seconds (the
// thread is then left waiting, so that the suite goes on).
std::optional<PrivateFileRead> read_in_time(const std::string& path,
                                            const PrivateFileRules& rules) {
  auto task = std::make_shared<std::packaged_task<PrivateFileRead()>>(
      [path, rules] { return read_state_file(path, rules); });
  std::future<PrivateFileRead> answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// A file of the user's with `content` and `mode`.
std::string private_file(const fs::path& path, const std::string& content, mode_t mode = 0600) {
  testing::write_file(path, content);
  ::chmod(path.c_str(), mode);
  return path.string();
}

TEST(PrivateFile, ReadsOnlyAPrivateRegularFileOfTheUserWithinItsBound) {
  constexpr std::size_t kBound = 16;
  const std::string within(kBound, 'a');
  struct Case {
    const char* what;
    // Puts what the case reads in the folder; returns the path to read.
    std::string (*make)(const fs::path& folder);
    PrivateFileRules rules;
    Outcome outcome;
    std::string content;  // when read
    bool cut = false;
  };
  const std::vector<Case> cases = {
      {"a private file",
       [](const fs::path& f) { return private_file(f / "file", "port=1\n"); },
       {.max_bytes = kBound},
       Outcome::kRead,
       "port=1\n"},
      {"an empty file",
       [](const fs::path& f) { return private_file(f / "file", ""); },
       {.max_bytes = kBound},
       Outcome::kRead,
       ""},
      {"a file of just the bound",
       [](const fs::path& f) { return private_file(f / "file", std::string(kBound, 'a')); },
       {.max_bytes = kBound},
       Outcome::kRead,
       within},
      {"nothing at the path",
       [](const fs::path& f) { return (f / "file").string(); },
       {.max_bytes = kBound},
       Outcome::kMissing,
       ""},
      {"a FIFO",
       [](const fs::path& f) {
         ::mkfifo((f / "file").c_str(), 0600);
         return (f / "file").string();
       },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a symbolic link to a private file",
       [](const fs::path& f) {
         private_file(f / "target", "port=1\n");
         fs::create_symlink(f / "target", f / "file");
         return (f / "file").string();
       },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a dangling symbolic link",
       [](const fs::path& f) {
         fs::create_symlink(f / "nowhere", f / "file");
         return (f / "file").string();
       },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a folder",
       [](const fs::path& f) {
         fs::create_directory(f / "file");
         return (f / "file").string();
       },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a file the group can read",
       [](const fs::path& f) { return private_file(f / "file", "x", 0640); },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a file others can write",
       [](const fs::path& f) { return private_file(f / "file", "x", 0602); },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"a file others can read, when only writing is forbidden",
       [](const fs::path& f) { return private_file(f / "file", "x", 0644); },
       {.max_bytes = kBound, .forbidden_mode_bits = 022},
       Outcome::kRead,
       "x"},
      {"a file larger than the bound",
       [](const fs::path& f) { return private_file(f / "file", std::string(kBound + 1, 'a')); },
       {.max_bytes = kBound},
       Outcome::kRefused,
       ""},
      {"the tail of a file larger than the bound",
       [](const fs::path& f) { return private_file(f / "file", "b" + std::string(kBound, 'a')); },
       {.max_bytes = kBound, .tail = true},
       Outcome::kRead,
       within,
       true},
      {"a file with a second name, when one name is required",
       [](const fs::path& f) {
         private_file(f / "file", "x");
         fs::create_hard_link(f / "file", f / "other");
         return (f / "file").string();
       },
       {.max_bytes = kBound, .single_name = true},
       Outcome::kRefused,
       ""},
      {"a file with a second name, under a shared lock",
       [](const fs::path& f) {
         private_file(f / "file", "x");
         fs::create_hard_link(f / "file", f / "other");
         return (f / "file").string();
       },
       {.max_bytes = kBound, .shared_lock = true},
       Outcome::kRead,
       "x"},
      // The process's limits say they are empty, then give more than the bound: as a file that
      // grows while it is read.
      {"a file that goes on past its size",
       [](const fs::path&) { return std::string("/proc/self/limits"); },
       {.max_bytes = kBound, .forbidden_mode_bits = 0},
       Outcome::kRefused,
       ""},
      {"the tail of a file that goes on past its size",
       [](const fs::path&) { return std::string("/proc/self/limits"); },
       {.max_bytes = kBound, .forbidden_mode_bits = 0, .tail = true},
       Outcome::kRead,
       "Limit" + std::string(kBound - 5, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder;
    const std::string path = c.make(folder.path());
    const std::optional<PrivateFileRead> answer = read_in_time(path, c.rules);
    if (!answer) {
      ADD_FAILURE() << "no answer within 5 s";
      continue;
    }
    EXPECT_EQ(answer->outcome, c.outcome) << answer->problem;
    EXPECT_EQ(answer->content, c.content);
    EXPECT_EQ(answer->cut, c.cut);
    // A refusal says why; a missing file is no problem.
    EXPECT_EQ(answer->problem.empty(),
              c.outcome == Outcome::kRead || c.outcome == Outcome::kMissing);
    EXPECT_EQ(answer->content_if_read().has_value(), c.outcome == Outcome::kRead);
  }
}

// A file of another user, even one nobody else may read, is not the user's own: only root can
// make one to try.
TEST(PrivateFile, RefusesAnotherUsersFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  const TempFolder folder;
  const std::string path = private_file(folder.path() / "file", "port=1\n");
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  const std::optional<PrivateFileRead> answer = read_in_time(path, {.max_bytes = 4096});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->outcome, Outcome::kRefused);
  EXPECT_NE(answer->problem, "");
  EXPECT_EQ(answer->content, "");
}

}  // namespace
}  // namespace quelvor::cidm
