// The downloads window's lock, and the library starting the window: through a copy of the built
// library with a stand-in window program beside it that records each start.
#include "downloads_window.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "job/hand_off_function.h"
#include "own_daemon.h"
#include "test_support.h"

namespace quelvor::cidm {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::TempFolder;

TEST(WindowLock, OneHolderPerStateFolder) {
  TempFolder root;
  const std::string state = (root.path() / "state").string();
  std::optional<WindowLock> first(WindowLock::take(state));
  EXPECT_EQ(first->state(), WindowLock::State::kHeld) << first->problem();
  EXPECT_EQ(fs::status(state + "/" + kWindowLockFile).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(WindowLock::take(state).state(), WindowLock::State::kTaken);
  // Another state folder is another aria2: its own window.
  EXPECT_EQ(WindowLock::take((root.path() / "other").string()).state(), WindowLock::State::kHeld);
  first.reset();
  EXPECT_EQ(WindowLock::take(state).state(), WindowLock::State::kHeld);
}

// Whatever stands at the lock's path instead of a private file is refused, without waiting on it.
TEST(WindowLock, RefusesWhatIsNotItsOwnFile) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& lock, const fs::path& root);
  };
  const std::vector<Case> cases = {
      {"symbolic link",
       [](const fs::path& lock, const fs::path& root) {
         testing::write_file(root / "target", "");
         fs::create_symlink(root / "target", lock);
       }},
      {"FIFO", [](const fs::path& lock, const fs::path&) { ::mkfifo(lock.c_str(), 0600); }},
      {"folder", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }},
      {"file others can read",
       [](const fs::path& lock, const fs::path&) {
         testing::write_file(lock, "");
         ::chmod(lock.c_str(), 0644);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder root;
    const fs::path state = root.path() / "state";
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    c.make(state / kWindowLockFile, root.path());
    const WindowLock lock = WindowLock::take(state.string());
    EXPECT_EQ(lock.state(), WindowLock::State::kUnavailable);
    EXPECT_NE(lock.problem().find(kWindowLockFile), std::string::npos) << lock.problem();
  }
}

// A copy of the built library in a folder of its own, beside a stand-in window program that
// appends its process id and state folder to `starts` and then waits (killed at the end).
class LibraryWithWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(folder_);
    fs::copy_file(CIDM_LIBRARY, folder_ / "CIDM.so");
    const fs::path program = folder_ / kWindowProgram;
    testing::write_file(program, "#!/bin/sh\necho \"$$ $QUELVOR_ARIA2_STATE\" >>'" +
                                     starts_.string() + "'\nexec sleep 30\n");
    ::chmod(program.c_str(), 0700);
    // A copy loaded from another path is another instance: it has started no window yet.
    void* library = ::dlopen((folder_ / "CIDM.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    hand_off_ = reinterpret_cast<HandOffFunction>(::dlsym(library, "sendToIdm_xyyx"));
    ASSERT_NE(hand_off_, nullptr);
  }
  void TearDown() override {
    for (const Start& start : starts()) testing::kill_and_wait(start.pid);
  }

  // A hand-off the library refuses at once (no address) and journals.
  void refused_hand_off() {
    EXPECT_EQ(hand_off_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "book", "1.mp3",
                        "agent", 1),
              1);
  }

  struct Start {
    pid_t pid = 0;
    std::string state;
  };
  std::vector<Start> starts() const {
    std::vector<Start> found;
    std::istringstream lines(testing::read_file(starts_));
    Start start;
    while (lines >> start.pid >> start.state) found.push_back(start);
    return found;
  }
  // The starts once the library's detached child had time to write: a start is never waited for.
  std::vector<Start> starts_after_a_moment() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return starts();
  }

  TempFolder root_;
  const fs::path folder_ = root_.path() / "program";
  const fs::path starts_ = root_.path() / "starts";
  const std::string state_ = (root_.path() / "state").string();
  ScopedVariable state_variable_{kStateFolderVariable, state_};
  ScopedVariable config_{"XDG_CONFIG_HOME", (root_.path() / "config").string()};
  ScopedVariable path_{"PATH", "/usr/bin:/bin"};
  HandOffFunction hand_off_ = nullptr;
};

TEST_F(LibraryWithWindow, StartsTheWindowBesideItOnceWithTheSameStateFolder) {
  const ScopedVariable display("DISPLAY", ":97");
  refused_hand_off();
  ASSERT_TRUE(testing::wait_until([&] { return !starts().empty(); }));
  refused_hand_off();
  refused_hand_off();
  const std::vector<Start> found = starts_after_a_moment();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].state, state_);
  EXPECT_FALSE(testing::process_gone(found[0].pid));
}

TEST_F(LibraryWithWindow, StartsNoWindowWhenNoneIsWanted) {
  struct Case {
    const char* name;
    std::optional<std::string> display;
    const char* settings;
    bool window_shows;
  };
  const std::vector<Case> cases = {
      {"no display", std::nullopt, "", false},
      {"empty display", "", "", false},
      {"settings say no", ":97", "[downloads]\nwindow = no\n", false},
      {"a window shows already", ":97", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedVariable display("DISPLAY", c.display);
    fs::create_directories(root_.path() / "config" / "quelvor");
    testing::write_file(root_.path() / "config" / "quelvor" / "settings.ini", c.settings);
    std::optional<WindowLock> shown;
    if (c.window_shows) shown.emplace(WindowLock::take(state_));
    refused_hand_off();
    EXPECT_TRUE(starts_after_a_moment().empty());
  }
}

}  // namespace
}  // namespace quelvor::cidm
