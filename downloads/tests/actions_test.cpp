// The window's actions against real parts: episodes handed to the built CIDM.so, which starts its
// own aria2 in the test's state folder, a file server of the test's own on 127.0.0.1, and a stub
// xdg-open. What each action did is read as the window reads it: read_aria2_status, the journal
// and queue_from.
#include "actions.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "aria2_status.h"
#include "built_library.h"
#include "detached_process.h"
#include "gbk_texts.h"
#include "journal.h"
#include "queue.h"
#include "test_support.h"
#include "view.h"

namespace quelvor::downloads {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cidm::testing::ChildProcess;
using cidm::testing::library_function;
using cidm::testing::ScopedVariable;
using cidm::testing::TempFolder;

// The episodes' user agent, as the program hands it over.
constexpr char kUserAgent[] = "Mozilla/5.0 (Linux; Android 13) QuelvorTest/1";

// What the window shows, read once.
struct Shown {
  Aria2Status status;
  cidm::JournalContents journal;
  Queue queue;
};

Shown read_shown() {
  Shown shown;
  shown.status = read_aria2_status();
  shown.journal = read_journal_in_state_folder().contents;
  const bool answered = shown.status.contact.contact == Contact::kAnswered;
  shown.queue = queue_from(answered ? &shown.status.answer : nullptr, shown.journal.failures);
  return shown;
}

// The queue in short: "book: name state, name state; book: ...".
std::string picture(const Queue& queue) {
  std::string text;
  for (const Book& book : queue.books) {
    if (!text.empty()) text += "; ";
    text += book.name + ":";
    for (const Episode& episode : book.episodes) {
      text += " " + episode.file_name + " " + std::string(state_text(episode.state));
    }
  }
  return text;
}

// The ids of every download aria2 holds, and how many of them ended in an error.
struct Held {
  std::vector<std::string> gids;
  int errors = 0;
};

Held held_by_aria2(const nlohmann::json& answer) {
  Held held;
  for (const nlohmann::json& call : answer) {
    for (const nlohmann::json& entry : call.at(0)) {
      held.gids.push_back(entry.at("gid").get<std::string>());
      if (entry.at("status") == "error") ++held.errors;
    }
  }
  return held;
}

class DownloadsActions : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(served());
    server_.emplace(std::vector<std::string>{CIDM_PYTHON, "-B", CIDM_FILE_SERVER, served().string(),
                                             requests_log().string()},
                    true);
    origin_ = "http://127.0.0.1:" + server_->first_line() + "/";
    ASSERT_NE(library_function(), nullptr);
  }

  void TearDown() override {
    // The library's own aria2 is no child of the test: it is found through the state folder.
    const std::string text = cidm::testing::read_file(state() / "aria2.pid");
    if (text.empty()) return;
    const pid_t pid = std::stoi(text);
    if (cidm::process_command_line(pid).find("aria2c") != std::string::npos) {
      cidm::testing::kill_and_wait(pid);
    }
  }

  fs::path state() const { return temp_.path() / "state"; }
  fs::path served() const { return temp_.path() / "served"; }
  fs::path requests_log() const { return temp_.path() / "requests.log"; }
  // The book's folder as aria2 has it.
  fs::path book_folder() const { return temp_.path() / "书库" / "青山夜雨录嘰"; }

  // Hands the file at `path` on the server over as the program does: the book's folder as
  // "<folder>\<shelf>\<title>\", every text in code page 936.
  int hand_off(const std::string& path, const std::string& file_name_gbk) {
    const std::string folder = temp_.path().string() + "/" + cidm::testing::kShelfGbk + "\\" +
                               cidm::testing::kTitleGbk + "\\";
    return library_function()((origin_ + path).c_str(), "", "", "", "", "", folder.c_str(),
                              file_name_gbk.c_str(), kUserAgent, 1);
  }

  // Waits until the queue shows `expected` (see picture()); false, with the last one seen
  // reported, when it does not.
  bool wait_for(const std::string& expected) {
    std::string last;
    const bool shown = cidm::testing::wait_until(
        [&] {
          last = picture(read_shown().queue);
          return last == expected;
        },
        30s);
    if (!shown) ADD_FAILURE() << "expected: " << expected << "\nshown:    " << last;
    return shown;
  }

  // The paths and user agents of the server's requests, one "path user-agent" each.
  std::vector<std::string> requests() const {
    std::vector<std::string> lines;
    std::istringstream log(cidm::testing::read_file(requests_log()));
    for (std::string line; std::getline(log, line);) {
      const nlohmann::json request = nlohmann::json::parse(line);
      lines.push_back(request.at("path").get<std::string>() + " " +
                      request.at("user_agent").get<std::string>());
    }
    return lines;
  }

  TempFolder temp_;
  ScopedVariable state_variable_{"QUELVOR_ARIA2_STATE", state().string()};
  ScopedVariable rpc_variable_{"QUELVOR_ARIA2_RPC", std::nullopt};
  ScopedVariable secret_variable_{"QUELVOR_ARIA2_SECRET", std::nullopt};
  // Neither the user's settings nor a display take part: the library starts no window.
  ScopedVariable config_variable_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
  ScopedVariable home_variable_{"HOME", (temp_.path() / "home").string()};
  ScopedVariable display_variable_{"DISPLAY", std::nullopt};
  std::optional<ChildProcess> server_;
  std::string origin_;
};

const std::string kFirst = cidm::testing::kEpisodeGbk;  // 第1集.mp3
const std::string kSecond =
    "\xB5\xDA"
    "2"
    "\xBC\xAF"
    ".mp3";  // 第2集.mp3

TEST_F(DownloadsActions, PauseAllThenResumeAllAndTheEpisodesFinish) {
  const std::string first(3000, 'a');
  const std::string second(5000, 'b');
  cidm::testing::write_file(served() / "a.mp3", first);
  cidm::testing::write_file(served() / "b.mp3", second);
  // The server sends 100 bytes of each, then holds the rest until "release" appears.
  ASSERT_EQ(hand_off("held/a.mp3", kFirst), 0);
  ASSERT_EQ(hand_off("held/b.mp3", kSecond), 0);
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 下载中 第2集.mp3 下载中"));

  EXPECT_EQ(pause_all(), "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已暂停 第2集.mp3 已暂停"));
  EXPECT_EQ(resume_all(), "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 下载中 第2集.mp3 下载中"));

  cidm::testing::write_file(served() / "release", "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已完成 第2集.mp3 已完成"));
  EXPECT_EQ(cidm::testing::read_file(book_folder() / "第1集.mp3"), first);
  EXPECT_EQ(cidm::testing::read_file(book_folder() / "第2集.mp3"), second);
}

TEST_F(DownloadsActions, ClearFinishedRemovesTheDoneAndKeepsTheFailed) {
  cidm::testing::write_file(served() / "a.mp3", "first");
  cidm::testing::write_file(served() / "c.mp3", "third");
  ASSERT_EQ(hand_off("a.mp3", kFirst), 0);
  ASSERT_EQ(hand_off("missing.mp3", kSecond), 0);
  ASSERT_EQ(hand_off("c.mp3", "3.mp3"), 0);
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 3.mp3 已完成 第1集.mp3 已完成 第2集.mp3 失败"));

  // An id aria2 no longer holds (cleared meanwhile) keeps none of the others from going.
  std::vector<std::string> gids = {"ffffffffffffffff"};
  for (const std::string& gid : finished_gids(read_shown().queue)) gids.push_back(gid);
  ASSERT_EQ(gids.size(), 3u);
  const std::string said = clear_finished(gids);
  EXPECT_NE(said.find("aria2 答复了错误"), std::string::npos) << said;
  const Shown after = read_shown();
  EXPECT_EQ(picture(after.queue), "青山夜雨录嘰: 第2集.mp3 失败");
  EXPECT_EQ(held_by_aria2(after.status.answer).gids.size(), 1u);
  EXPECT_TRUE(finished_gids(after.queue).empty());
}

TEST_F(DownloadsActions, RetryOfA404QueuesItAgainAsTheLibraryDid) {
  cidm::testing::write_file(served() / "a.mp3", "first");
  ASSERT_EQ(hand_off("a.mp3", kFirst), 0);
  ASSERT_EQ(hand_off("late.mp3", kSecond), 0);
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已完成 第2集.mp3 失败"));

  // The server has the file now.
  cidm::testing::write_file(served() / "late.mp3", "second, served late");
  const Shown failed = read_shown();
  const std::vector<RetryItem> items = retry_items(failed.queue, nullptr, true);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(retry(items, CIDM_LIBRARY), "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已完成 第2集.mp3 已完成"));

  // Same folder and file name, same user agent; the failed download is gone from aria2.
  EXPECT_EQ(cidm::testing::read_file(book_folder() / "第2集.mp3"), "second, served late");
  // What arrived, not the order in which aria2's parallel transfers happened to start.
  const std::string late = std::string("/late.mp3 ") + kUserAgent;
  std::vector<std::string> arrived = requests();
  std::sort(arrived.begin(), arrived.end());
  EXPECT_EQ(arrived, (std::vector<std::string>{std::string("/a.mp3 ") + kUserAgent, late, late}));
  const Held held = held_by_aria2(read_shown().status.answer);
  EXPECT_EQ(held.errors, 0);
  EXPECT_EQ(held.gids.size(), 2u);

  // The same retry again (a second click on the list already read): aria2 no longer holds the
  // failed download, so nothing is queued without its user agent.
  const std::string again = retry(items, CIDM_LIBRARY);
  EXPECT_NE(again.find("第2集.mp3：无法读取这个下载在 aria2 里的设置"), std::string::npos) << again;
  EXPECT_EQ(held_by_aria2(read_shown().status.answer).gids, held.gids);
}

// A hand-off that found no aria2 is journalled; its retry hands the library the bytes it received
// (a folder and file name in code page 936, one byte of which is a backslash), and once it is
// queued its record is gone: it does not show as failed again after "clear finished".
TEST_F(DownloadsActions, RetryOfAJournalledHandOffQueuesItsOriginalBytes) {
  cidm::testing::write_file(served() / "a.mp3", "first");
  {
    const ScopedVariable no_aria2("PATH", (temp_.path() / "empty").string());
    ASSERT_EQ(hand_off("a.mp3", kFirst), 2);
  }
  const Shown journalled = read_shown();
  ASSERT_EQ(journalled.status.contact.contact, Contact::kNoneRunning);
  ASSERT_EQ(picture(journalled.queue), "青山夜雨录嘰: 第1集.mp3 失败");

  const std::vector<RetryItem> items = retry_items(journalled.queue, nullptr, false);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(retry(items, CIDM_LIBRARY), "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已完成"));
  EXPECT_EQ(cidm::testing::read_file(book_folder() / "第1集.mp3"), "first");
  EXPECT_EQ(requests(), std::vector<std::string>{std::string("/a.mp3 ") + kUserAgent});
  EXPECT_TRUE(read_shown().journal.failures.empty());

  EXPECT_EQ(clear_finished(finished_gids(read_shown().queue)), "");
  const Shown cleared = read_shown();
  EXPECT_EQ(picture(cleared.queue), "");
  EXPECT_FALSE(cleared.queue.any_failed());
}

// A retry the library refuses again says so (and the library journals it again); once the
// refusing aria2 is no longer named, the retry queues it in the library's own aria2.
TEST_F(DownloadsActions, RetryThatTheLibraryRefusesAgainSaysSo) {
  cidm::testing::write_file(served() / "a.mp3", "first");
  std::vector<RetryItem> items;
  {
    // The server answers every call there with an error, as an aria2 refusing the download.
    const ScopedVariable refusing("QUELVOR_ARIA2_RPC", origin_ + "echo");
    ASSERT_EQ(hand_off("a.mp3", kFirst), 3);
    items = retry_items(read_shown().queue, nullptr, false);
    ASSERT_EQ(items.size(), 1u);
    const std::string refused = retry(items, CIDM_LIBRARY);
    EXPECT_NE(refused.find("第1集.mp3：重试失败"), std::string::npos) << refused;
    EXPECT_EQ(read_shown().journal.failures.size(), 2u);
  }
  EXPECT_EQ(retry(items, CIDM_LIBRARY), "");
  ASSERT_TRUE(wait_for("青山夜雨录嘰: 第1集.mp3 已完成"));
  EXPECT_TRUE(read_shown().journal.failures.empty());
}

TEST_F(DownloadsActions, OpenFolderStartsXdgOpenWithTheFolderAndDoesNotWait) {
  const fs::path bin = temp_.path() / "bin";
  fs::create_directory(bin);
  const fs::path record = temp_.path() / "arguments";
  const fs::path release = temp_.path() / "release";
  const fs::path ended = temp_.path() / "ended";
  // Records its arguments, then waits for "release" (30 s at most) before it ends.
  cidm::testing::write_file(bin / "xdg-open",
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$#\" \"$@\" > '" +
                                record.string() + ".new' && mv '" + record.string() + ".new' '" +
                                record.string() +
                                "'\n"
                                "i=0\n"
                                "while [ ! -e '" +
                                release.string() +
                                "' ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                ": > '" +
                                ended.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string folder = (temp_.path() / "书库" / "有 空格 的书").string();
  {
    const ScopedVariable path("PATH", bin.string() + ":" + std::getenv("PATH"));
    EXPECT_EQ(open_folder(folder), "");
  }
  EXPECT_FALSE(fs::exists(ended)) << "open_folder waited for xdg-open to end";
  ASSERT_TRUE(cidm::testing::wait_until([&] { return fs::exists(record); }));
  EXPECT_EQ(cidm::testing::read_file(record), "1\n" + folder + "\n");
  cidm::testing::write_file(release, "");
  EXPECT_TRUE(cidm::testing::wait_until([&] { return fs::exists(ended); }));

  const ScopedVariable no_program("PATH", (temp_.path() / "empty").string());
  EXPECT_EQ(open_folder(folder), "找不到 xdg-open");
}

TEST_F(DownloadsActions, WithoutAria2EachActionSaysSoInWords) {
  Episode in_aria2;
  in_aria2.file_name = in_aria2.raw_file_name = "2.mp3";
  in_aria2.gid = "0123456789abcdef";
  in_aria2.address = origin_ + "late.mp3";
  in_aria2.state = EpisodeState::kFailed;
  in_aria2.retry_helps = true;
  Episode journalled = in_aria2;
  journalled.hand_off = cidm::failed_hand_off(cidm::FailureKind::kNoAria2, "http://127.0.0.1:1/",
                                              "/books/title", "3.mp3", "", "no aria2", 1);
  struct Case {
    const char* what;
    std::function<std::string()> action;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"pause all", [] { return pause_all(); }, "没有正在运行的 aria2"},
      {"resume all", [] { return resume_all(); }, "没有正在运行的 aria2"},
      {"clear finished", [] { return clear_finished({"0123456789abcdef"}); },
       "没有正在运行的 aria2"},
      {"retry a download of aria2",
       [&] {
         return retry({{book_folder().string(), in_aria2}}, CIDM_LIBRARY);
       },
       "2.mp3：没有正在运行的 aria2"},
      {"retry through a library that is not there",
       [&] {
         return retry({{"/books/title", journalled}}, (temp_.path() / "none.so").string());
       },
       "2.mp3：无法载入"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string said = c.action();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
  }
  // None of them started an aria2.
  EXPECT_FALSE(fs::exists(state() / "aria2.pid"));
}

}  // namespace
}  // namespace quelvor::downloads
