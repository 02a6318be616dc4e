// The journal of hand-offs that were not queued: what a record keeps, the file's protection, its
// bound, damaged lines, removing an episode's records, and appends from many threads and
// processes at once.
#include "journal.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "gbk_texts.h"
#include "test_support.h"

namespace quelvor::cidm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// The journal's raw bytes, read from the path journal_path gives for the folder.
std::string journal_of(const TempFolder& folder) {
  return testing::read_file(journal_path(folder.path().string()));
}

// True when the file holds no control character but its line breaks, no DEL, no C1 character and
// no line or paragraph separator.
bool no_raw_controls(const std::string& text) {
  // These are UTF-8 encodings: C1 controls U+0080 to U+009F are C2 80 to C2 9F, and U+2028 and
  // U+2029 are E2 80 A8 and E2 80 A9.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    // Past the end the lookahead bytes read as 0, so a lead byte at the end of the text never
    // reads out of range.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    const auto third = i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0u;
    if ((b < 0x20 && b != '\n') || b == 0x7F || (b == 0xC2 && next >= 0x80 && next <= 0x9F) ||
        (b == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9))) {
      return false;
    }
  }
  return true;
}

// Every record ends in '\n', so this counts whole records.
std::size_t line_count(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Traces failed_hand_off over each argument. Valid code page 936 texts are converted and no
// original is kept. Invalid bytes become U+FFFD and the original bytes are kept beside the text.
// Control characters stay in the text but must not reach the file raw. Null arguments become "". A
// text past kJournalTextLimit is cut and flagged as shortened.
TEST(CidmJournal, KeepsEveryFieldReadableAndNoByteLost) {
  // Ten bytes over the limit, so cutting it is visible.
  const std::string long_name(kJournalTextLimit + 10, 'n');
  struct Case {
    const char* what;
    FailureKind kind;
    const char* address;
    const char* folder;
    const char* file_name;
    const char* user_agent;
    std::string detail;
    // Same order as `texts` and `arguments` below.
    std::vector<std::string> expected_texts;  // address, folder, file name, user agent
    // Whether the original bytes must be stored beside the converted text.
    std::vector<bool> kept_original;
    bool shortened;
  };
  // The expected folder keeps its backslashes, the trailing one included: the journal records the
  // text as given, not a normalised path.
  const std::string folder_gbk = "C:\\" + testing::kShelfGbk + "\\" + testing::kTitleGbk + "\\";
  const std::vector<Case> cases = {
      {"code page 936 texts",
       FailureKind::kNoAria2,
       "http://127.0.0.1:1/a.mp3",
       folder_gbk.c_str(),
       testing::kEpisodeGbk.c_str(),
       "Mozilla/5.0",
       "aria2c is not on PATH",
       {"http://127.0.0.1:1/a.mp3", "C:\\书库\\青山夜雨录嘰\\", "第1集.mp3", "Mozilla/5.0"},
       {false, false, false, false},
       false},
      {"bytes that are not code page 936",
       FailureKind::kRefusedArguments,
       "http://h/\x81 x",
       "\x81",
       "a\xFE",
       "ua\x81\x7F",
       "refused",
       {"http://h/\xEF\xBF\xBD x", "\xEF\xBF\xBD", "a\xEF\xBF\xBD", "ua\xEF\xBF\xBD\x7F"},
       {true, true, true, true},
       false},
      {"control characters",
       FailureKind::kRefusedByAria2,
       "http://h/\x01\x7F",
       "a\nb\rc",
       "t\tu",
       "x\x1B[31m",
       "bad \x01\n\x7F next: \xC2\x85 \xC2\x9F \xE2\x80\xA8 \xE2\x80\xA9 \xE4\xB9\x9D end",
       {"http://h/\x01\x7F", "a\nb\rc", "t\tu", "x\x1B[31m"},
       {false, false, false, false},
       false},
      {"absent arguments",
       FailureKind::kInternal,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       "",
       {"", "", "", ""},
       {false, false, false, false},
       false},
      {"a text past the limit",
       FailureKind::kRefusedArguments,
       "http://h/",
       "/f",
       long_name.c_str(),
       "",
       "",
       {"http://h/", "/f", long_name.substr(0, kJournalTextLimit), ""},
       {false, false, false, false},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder;
    const FailedHandOff failure = failed_hand_off(c.kind, c.address, c.folder, c.file_name,
                                                  c.user_agent, c.detail, 1'700'000'123);
    // Pointers let one loop check the four texts against the three tables.
    const std::vector<const JournalText*> texts = {&failure.address, &failure.folder,
                                                   &failure.file_name, &failure.user_agent};
    const std::vector<const char*> arguments = {c.address, c.folder, c.file_name, c.user_agent};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(texts[i]->text, c.expected_texts[i]) << i;
      ASSERT_EQ(texts[i]->original.has_value(), c.kept_original[i]) << i;
      if (c.kept_original[i]) {
        EXPECT_EQ(*texts[i]->original, arguments[i]) << i;
      }
    }
    EXPECT_EQ(failure.shortened, c.shortened);

    // Two appends of the same record check that each gets a line of its own.
    ASSERT_EQ(append_to_journal(folder.path().string(), failure), "");
    ASSERT_EQ(append_to_journal(folder.path().string(), failure), "");
    const std::string raw = journal_of(folder);
    EXPECT_EQ(line_count(raw), 2u);
    // Controls in the texts and in the detail must reach the file escaped.
    EXPECT_TRUE(no_raw_controls(raw)) << raw;
    const JournalContents contents = read_journal(folder.path().string());
    EXPECT_EQ(contents.problem, "");
    EXPECT_EQ(contents.malformed, 0u);
    ASSERT_EQ(contents.failures.size(), 2u);
    // The records read back equal what was appended, originals and the shortened flag included.
    EXPECT_EQ(contents.failures[0], failure);
    EXPECT_EQ(contents.failures[1], failure);
  }
}

TEST(CidmJournal, DetailThatIsNotUtf8IsWrittenWithReplacements) {
  const TempFolder folder;
  const FailedHandOff failure =
      failed_hand_off(FailureKind::kRefusedByAria2, "a", "b", "c", "d", "x\xFFy", 1);
  ASSERT_EQ(append_to_journal(folder.path().string(), failure), "");
  const JournalContents contents = read_journal(folder.path().string());
  ASSERT_EQ(contents.failures.size(), 1u);
  // It reads back with EF BF BD where 0xFF was.
  EXPECT_EQ(contents.failures[0].detail, "x\xEF\xBF\xBDy");
}

TEST(CidmJournal, KindNamesGoBothWays) {
  for (const FailureKind kind :
       {FailureKind::kRefusedArguments, FailureKind::kNoAria2, FailureKind::kRefusedByAria2,
        FailureKind::kInternal, FailureKind::kManagerFailed, FailureKind::kWentLocal}) {
    // Each name read back yields the same kind.
    EXPECT_EQ(failure_kind_from_name(failure_kind_name(kind)), kind);
    // Every kind is a failure but the note of a hand-off queued in the local aria2.
    EXPECT_EQ(is_failure(kind), kind != FailureKind::kWentLocal);
  }
  EXPECT_EQ(failure_kind_name(FailureKind::kNoAria2), "no-aria2");
  EXPECT_EQ(failure_kind_name(FailureKind::kWentLocal), "went-local");
  // Names use hyphens, so the underscore spelling is no kind at all.
  EXPECT_EQ(failure_kind_from_name("no_aria2"), std::nullopt);
}

TEST(CidmJournal, IsCreatedForTheUserAloneAndRefusesAnythingElseAtItsPath) {
  const FailedHandOff failure = failed_hand_off(FailureKind::kNoAria2, "a", "b", "c", "d", "e", 1);
  {
    SCOPED_TRACE("a new journal, in a folder to be created");
    const TempFolder folder;
    const fs::path state = folder.path() / "state" / "quelvor";
    // With umask 0, the 0600 checked below must come from the code's own mode, not from the mask.
    // The mask is put back at once.
    const mode_t old_mask = ::umask(0);
    // Both missing parents are created, and a trailing slash on the folder is accepted.
    const std::string problem = append_to_journal(state.string() + "/", failure);
    ::umask(old_mask);
    ASSERT_EQ(problem, "");
    struct stat info {};
    ASSERT_EQ(::lstat(journal_path(state.string()).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // journal_path joins the folder and failures.jsonl.
    EXPECT_EQ(journal_path(state.string()), state.string() + "/failures.jsonl");
  }

  struct Case {
    const char* what;
    std::function<void(const fs::path& state, const fs::path& journal)> make;
  };
  // Whatever of these stands at the journal's path, append, read and remove must each return a
  // problem.
  const std::vector<Case> cases = {
      {"a symbolic link to a file",
       [](const fs::path& state, const fs::path& journal) {
         // The target is private to the user, so only the link itself should cause the refusal.
         testing::write_file(state / "target", "kept\n");
         fs::permissions(state / "target", fs::perms::owner_read | fs::perms::owner_write);
         fs::create_symlink(state / "target", journal);
       }},
      {"a dangling symbolic link",
       [](const fs::path& state, const fs::path& journal) {
         fs::create_symlink(state / "nowhere", journal);
       }},
      {"a folder", [](const fs::path&, const fs::path& journal) { fs::create_directory(journal); }},
      {"a FIFO", [](const fs::path&,
                    const fs::path& journal) { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }},
      {"a file others can read",
       [](const fs::path&, const fs::path& journal) {
         testing::write_file(journal, "");
         ::chmod(journal.c_str(), 0644);
       }},
      {"a file with a second name",
       [](const fs::path& state, const fs::path& journal) {
         testing::write_file(journal, "");
         ::chmod(journal.c_str(), 0600);
         // The hard link gives the file a second name while its mode stays 0600.
         fs::create_hard_link(journal, state / "other");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder;
    const fs::path journal = journal_path(folder.path().string());
    c.make(folder.path(), journal);
    EXPECT_NE(append_to_journal(folder.path().string(), failure), "");
    EXPECT_NE(read_journal(folder.path().string()).problem, "");
    EXPECT_NE(remove_episode_from_journal(folder.path().string(), failure), "");
    // In the symbolic-link case the target's unchanged content shows that nothing was written
    // through the link.
    if (fs::exists(folder.path() / "target")) {
      EXPECT_EQ(testing::read_file(folder.path() / "target"), "kept\n");
    }
  }

  {
    SCOPED_TRACE("a state folder others can write in");
    const TempFolder folder;
    ::chmod(folder.path().c_str(), 0770);
    EXPECT_NE(append_to_journal(folder.path().string(), failure), "");
    EXPECT_FALSE(fs::exists(journal_path(folder.path().string())));
    // Even with a private journal present, removal refuses because of the folder.
    testing::write_file(journal_path(folder.path().string()), "");
    ::chmod(journal_path(folder.path().string()).c_str(), 0600);
    EXPECT_NE(remove_episode_from_journal(folder.path().string(), failure), "");
  }
  {
    SCOPED_TRACE("no journal yet");
    const TempFolder folder;
    // A missing journal is no problem: the contents are simply empty.
    const JournalContents contents = read_journal(folder.path().string());
    EXPECT_EQ(contents.problem, "");
    EXPECT_TRUE(contents.failures.empty());
  }
}

// A record of the episode `file_name` in `folder` (code page 936 texts), handed over at `when`.
FailedHandOff record_of(const char* folder, const char* file_name, std::int64_t when,
                        FailureKind kind = FailureKind::kNoAria2) {
  // The address and detail carry `when`, so every line is unique and can be found by its detail.
  return failed_hand_off(kind, ("http://127.0.0.1:1/" + std::to_string(when)).c_str(), folder,
                         file_name, "Mozilla/5.0", "detail " + std::to_string(when), when);
}

// Removing an episode's records takes every record of that folder and file name, however the
// folder was written and whatever else differs, and leaves every other line as it was.
TEST(CidmJournal, RemovingAnEpisodeTakesAllItsRecordsAndLeavesTheRest) {
  // The title's last byte is 0x5C, and a backslash follows it.
  const std::string title_gbk = "/" + testing::kShelfGbk + "\\" + testing::kTitleGbk + "\\";
  const std::string other_gbk = "/" + testing::kShelfGbk + "/other";
  const std::string episode = testing::kEpisodeGbk;
  // The journal before: records numbered by their `when`, and lines that are not records.
  const std::vector<FailedHandOff> records = {
      record_of(title_gbk.c_str(), episode.c_str(), 1),
      record_of(title_gbk.c_str(), "2.mp3", 2),
      // The same folder written otherwise, another kind of failure.
      record_of(("//" + testing::kShelfGbk + "/./" + testing::kTitleGbk + "/").c_str(),
                episode.c_str(), 3, FailureKind::kRefusedByAria2),
      record_of(other_gbk.c_str(), episode.c_str(), 4),
      // A folder that cannot be normalised is its own episode, by its text.
      record_of("books/title", episode.c_str(), 5),
      record_of("books/title", episode.c_str(), 6),
      record_of("/books/../title", episode.c_str(), 7),
  };
  // A line that is no record, and an unfinished last line with no '\n': removal must keep both
  // byte for byte.
  const std::string not_a_record = "not json\n";
  const std::string unfinished = "{\"when\":1,\"kind\":\"intern";
  struct Case {
    const char* what;
    FailedHandOff removed;
    std::vector<std::int64_t> kept;
  };
  // The first case's folder has an extra trailing backslash and still matches records 1 and 3. It
  // keeps 2 (another file), 4 (another folder) and 5 to 7. The second matches "books/title" by its
  // text only, taking 5 and 6 but not 7.
  const std::vector<Case> cases = {
      {"an episode with a folder in code page 936, written two ways",
       record_of((title_gbk + "\\").c_str(), episode.c_str(), 100),
       {2, 4, 5, 6, 7}},
      {"a folder that cannot be normalised",
       record_of("books/title", episode.c_str(), 100),
       {1, 2, 3, 4, 7}},
      {"an episode that has no record",
       record_of(other_gbk.c_str(), "2.mp3", 100),
       {1, 2, 3, 4, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder folder;
    const std::string state = folder.path().string();
    for (std::size_t i = 0; i < records.size(); ++i) {
      ASSERT_EQ(append_to_journal(state, records[i]), "");
      // The non-record line goes after the second record. The chmod puts back 0600 so the
      // journal's own checks accept the rewritten file.
      if (i == 1) {
        testing::write_file(journal_path(state), journal_of(folder) + not_a_record);
        ::chmod(journal_path(state).c_str(), 0600);
      }
    }
    // The unfinished line is added last, with the same chmod for the same reason.
    testing::write_file(journal_path(state), journal_of(folder) + unfinished);
    ::chmod(journal_path(state).c_str(), 0600);
    const std::string before = journal_of(folder);

    ASSERT_EQ(remove_episode_from_journal(state, c.removed), "");
    const std::string after = journal_of(folder);
    // The lines that stay are the same bytes, in the same order.
    std::string expected;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::int64_t when = records[i].when;
      if (std::find(c.kept.begin(), c.kept.end(), when) != c.kept.end()) {
        const std::string detail = "\"detail " + std::to_string(when) + "\"";
        const std::size_t at = before.find(detail);
        ASSERT_NE(at, std::string::npos);
        // For the first line rfind returns npos, and npos + 1 wraps to 0, the start of the file.
        const std::size_t start = before.rfind('\n', at) + 1;
        expected += before.substr(start, before.find('\n', at) + 1 - start);
      }
      if (i == 1) expected += not_a_record;
    }
    expected += unfinished;
    EXPECT_EQ(after, expected);
    struct stat info {};
    ASSERT_EQ(::lstat(journal_path(state).c_str(), &info), 0);
    // The rewritten journal keeps mode 0600.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }

  {
    SCOPED_TRACE("no journal, no state folder");
    const TempFolder folder;
    const fs::path state = folder.path() / "state";
    // Removing from a state folder that does not exist succeeds and does not create it.
    EXPECT_EQ(remove_episode_from_journal(state.string(), records[0]), "");
    EXPECT_FALSE(fs::exists(state));
    fs::create_directory(state);
    ::chmod(state.c_str(), 0700);
    // An existing private folder with no journal also succeeds, and no empty journal is left.
    EXPECT_EQ(remove_episode_from_journal(state.string(), records[0]), "");
    EXPECT_FALSE(fs::exists(journal_path(state.string())));
  }
}

// A record whose detail names its writer and its number.
FailedHandOff numbered(int writer, int number) {
  // `when` is the number, so a writer's records sort by it.
  return failed_hand_off(FailureKind::kNoAria2, "http://127.0.0.1:1/episode.mp3", "/books/title",
                         "1.mp3", "Mozilla/5.0",
                         "w" + std::to_string(writer) + " " + std::to_string(number), number);
}

// Parses "w<writer> <number>": for "w12 7" the space is at 3, substr(1, 2) is "12" and substr(4)
// is "7".
std::pair<int, int> writer_and_number(const FailedHandOff& failure) {
  const std::size_t space = failure.detail.find(' ');
  return {std::stoi(failure.detail.substr(1, space - 1)),
          std::stoi(failure.detail.substr(space + 1))};
}

TEST(CidmJournal, StaysWithinItsBoundAndKeepsTheNewest) {
  // A 16 KiB bound (16 << 10 = 16384) and the journal's real bound.
  for (const std::size_t limit : {std::size_t{16} << 10, kJournalLimit}) {
    SCOPED_TRACE(limit);
    const TempFolder folder;
    const std::string path = journal_path(folder.path().string());
    const std::size_t line_size = 200;  // about: enough appends to trim three times
    // For 16384 bytes this gives 16384 * 2 / 200 = 163 appends.
    const int appends = static_cast<int>(limit * 2 / line_size);
    for (int number = 0; number < appends; ++number) {
      ASSERT_EQ(append_to_journal(folder.path().string(), numbered(0, number), limit), "");
      // The bound holds after every append, not only at the end.
      ASSERT_LE(fs::file_size(path), limit);
    }
    // The newest records that fill more than half the bound stay, in order, the last one
    // included.
    EXPECT_GT(fs::file_size(path), limit / 2);
    // The same limit is passed to the read, so the whole file is read.
    const JournalContents contents = read_journal(folder.path().string(), limit);
    EXPECT_EQ(contents.malformed, 0u);
    ASSERT_FALSE(contents.failures.empty());
    EXPECT_LT(contents.failures.size(), static_cast<std::size_t>(appends));
    // The survivors are one unbroken tail: of n records, the i-th has number appends - (n - i), so
    // the last is appends - 1.
    for (std::size_t i = 0; i < contents.failures.size(); ++i) {
      EXPECT_EQ(writer_and_number(contents.failures[i]).second,
                appends - static_cast<int>(contents.failures.size() - i));
    }
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST(CidmJournal, ReadsOnlyTheBoundAndSkipsMalformedLines) {
  const TempFolder folder;
  const std::string path = journal_path(folder.path().string());
  ASSERT_EQ(append_to_journal(folder.path().string(), numbered(0, 1)), "");
  std::string content = journal_of(folder);
  const std::string good = content;
  // Odd lines between the good record and its copy: non-JSON, blank, a JSON array, an empty
  // object, a string `when`, an unknown kind, invalid hex, and a record without a detail. A line
  // cut short comes last.
  content +=
      "not json\n"
      "\n"
      "[1,2]\n"
      "{}\n"
      "{\"when\":\"1\",\"kind\":\"no-aria2\",\"address\":\"\",\"folder\":\"\",\"file_name\":\"\","
      "\"user_agent\":\"\",\"detail\":\"\"}\n"
      "{\"when\":1,\"kind\":\"lost\",\"address\":\"\",\"folder\":\"\",\"file_name\":\"\","
      "\"user_agent\":\"\",\"detail\":\"\"}\n"
      "{\"when\":1,\"kind\":\"internal\",\"address\":\"\",\"address_hex\":\"zz\",\"folder\":\"\","
      "\"file_name\":\"\",\"user_agent\":\"\",\"detail\":\"\"}\n"
      "{\"when\":1,\"kind\":\"internal\",\"address\":\"\",\"folder\":\"\",\"file_name\":\"\","
      "\"user_agent\":\"\"}\n" +
      good + "{\"when\":1,\"kind\":\"intern";  // a line cut short
  testing::write_file(path, content);

  JournalContents contents = read_journal(folder.path().string());
  EXPECT_EQ(contents.problem, "");
  // The two failures are the good record and its copy; eight of the other lines count as
  // malformed.
  EXPECT_EQ(contents.failures.size(), 2u);
  EXPECT_EQ(contents.malformed, 8u);

  // A record appended after a line cut short stays whole.
  ASSERT_EQ(append_to_journal(folder.path().string(), numbered(0, 2)), "");
  contents = read_journal(folder.path().string());
  ASSERT_EQ(contents.failures.size(), 3u);
  EXPECT_EQ(writer_and_number(contents.failures.back()).second, 2);
  // The cut line is still the only malformed line the append touched, so the count stays eight.
  EXPECT_EQ(contents.malformed, 8u);

  // Past the bound only the last bytes are read, from the first line that starts in them: a
  // bound that starts at the second good line reads it, one byte less skips it.
  const std::size_t from_second_good = fs::file_size(path) - content.rfind(good);
  contents = read_journal(folder.path().string(), from_second_good);
  ASSERT_EQ(contents.failures.size(), 2u);
  EXPECT_EQ(writer_and_number(contents.failures[0]).second, 1);
  EXPECT_EQ(writer_and_number(contents.failures[1]).second, 2);
  EXPECT_EQ(contents.malformed, 1u);
  // Starting one byte into the good line, the read skips ahead to the cut line. It then finds only
  // record 2.
  contents = read_journal(folder.path().string(), from_second_good - 1);
  ASSERT_EQ(contents.failures.size(), 1u);
  EXPECT_EQ(writer_and_number(contents.failures[0]).second, 2);
  EXPECT_EQ(contents.malformed, 1u);
}

// Appends `count` numbered records from each of `threads` threads, in each of `processes`
// processes; writer numbers are unique.
void append_from_everywhere(const std::string& folder, int processes, int threads, int count,
                            std::size_t limit) {
  std::vector<pid_t> children;
  for (int process = 0; process < processes; ++process) {
    // Each process gets writers process * threads + thread, unique across all processes.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool all_written = true;
      std::vector<std::thread> writers;
      // One char per thread rather than vector<bool>, whose packed bits would make writes from
      // different threads touch the same word.
      std::vector<char> written(static_cast<std::size_t>(threads), 1);
      for (int thread = 0; thread < threads; ++thread) {
        writers.emplace_back([&, thread] {
          for (int number = 0; number < count; ++number) {
            // The child never asserts. It reports failures on stderr and through its exit status.
            const std::string problem =
                append_to_journal(folder, numbered(process * threads + thread, number), limit);
            if (!problem.empty()) {
              std::fprintf(stderr, "%s\n", problem.c_str());
              written[static_cast<std::size_t>(thread)] = 0;
            }
          }
        });
      }
      for (std::thread& writer : writers) writer.join();
      for (const char w : written) all_written = all_written && w != 0;
      ::_exit(all_written ? 0 : 1);
    }
    children.push_back(child);
  }
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that exited 1 had an append that returned a problem.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// 4 * 4 * 100 = 1600 records from 16 writers. Each writer's numbers must run 0 to 99 in file
// order, with no line lost or merged.
TEST(CidmJournal, ConcurrentAppendsLoseNothingAndInterleaveNoLines) {
  constexpr int kProcesses = 4;
  constexpr int kThreads = 4;
  constexpr int kCount = 100;
  const TempFolder folder;
  append_from_everywhere(folder.path().string(), kProcesses, kThreads, kCount, kJournalLimit);
  const JournalContents contents = read_journal(folder.path().string());
  EXPECT_EQ(contents.malformed, 0u);
  ASSERT_EQ(contents.failures.size(), static_cast<std::size_t>(kProcesses * kThreads * kCount));
  std::map<int, int> next;  // writer: its next number
  for (const FailedHandOff& failure : contents.failures) {
    const auto [writer, number] = writer_and_number(failure);
    EXPECT_EQ(number, next[writer]) << "writer " << writer;
    next[writer] = number + 1;
  }
  // All 16 writers appear in the journal.
  EXPECT_EQ(next.size(), static_cast<std::size_t>(kProcesses * kThreads));
}

// A removal rewrites the journal while others append: no append is lost to it.
TEST(CidmJournal, AppendsWhileEpisodesAreRemovedLoseNothing) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 2;
  constexpr int kCount = 100;
  constexpr int kRemovals = 200;
  const TempFolder folder;
  const std::string state = folder.path().string();
  // The removed episode's file name differs from the numbered records' "1.mp3", so no removal may
  // take any of them.
  const FailedHandOff removed = record_of("/books/title", "other.mp3", 1);
  const pid_t remover = ::fork();
  ASSERT_GE(remover, 0);
  if (remover == 0) {
    bool all_done = true;
    for (int i = 0; i < kRemovals; ++i) {
      // Each round appends the episode and removes it again, so the journal is rewritten 200 times
      // while the others append.
      all_done = all_done && append_to_journal(state, removed) == "" &&
                 remove_episode_from_journal(state, removed) == "";
    }
    ::_exit(all_done ? 0 : 1);
  }
  append_from_everywhere(state, kProcesses, kThreads, kCount, kJournalLimit);
  int status = 0;
  ASSERT_EQ(::waitpid(remover, &status, 0), remover);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const JournalContents contents = read_journal(state);
  EXPECT_EQ(contents.malformed, 0u);
  // Exactly 3 * 2 * 100 = 600 records remain: every removed one is gone and every numbered one
  // stayed.
  ASSERT_EQ(contents.failures.size(), static_cast<std::size_t>(kProcesses * kThreads * kCount));
  std::map<int, int> next;  // writer: its next number
  for (const FailedHandOff& failure : contents.failures) {
    const auto [writer, number] = writer_and_number(failure);
    EXPECT_EQ(number, next[writer]) << "writer " << writer;
    next[writer] = number + 1;
  }
}

TEST(CidmJournal, ConcurrentAppendsWhileTrimmingDropOnlyTheOldest) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 4;
  constexpr int kCount = 150;
  // 8192 bytes. 1800 records of about 200 bytes each force many trims.
  constexpr std::size_t kLimit = 8 << 10;
  const TempFolder folder;
  append_from_everywhere(folder.path().string(), kProcesses, kThreads, kCount, kLimit);
  // The bound holds even with all writers trimming.
  EXPECT_LE(fs::file_size(journal_path(folder.path().string())), kLimit);
  const JournalContents contents = read_journal(folder.path().string(), kLimit);
  EXPECT_EQ(contents.malformed, 0u);
  ASSERT_FALSE(contents.failures.empty());
  // Trimming drops the oldest lines only, so what stays of each writer has no gap; a record
  // written to a journal that another writer had just replaced would leave one.
  std::map<int, int> next;
  for (const FailedHandOff& failure : contents.failures) {
    const auto [writer, number] = writer_and_number(failure);
    // A writer's first surviving record may have any number, since older ones were trimmed. After
    // it the numbers must run on without a gap.
    if (next.contains(writer)) {
      EXPECT_EQ(number, next[writer]) << "writer " << writer;
    }
    next[writer] = number + 1;
  }
}

}  // namespace
}  // namespace quelvor::cidm
