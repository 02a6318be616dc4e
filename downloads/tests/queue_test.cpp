// The model from canned aria2 answers and journal records: states and reasons, hand-off order,
// totals, re-queued episodes, journal folders and texts that must not reach a terminal raw.
#include "queue.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "status_text.h"

namespace quelvor::downloads {
namespace {

using nlohmann::json;

// One canned aria2 download; the constructor's defaults let the cases give only gid, status,
// folder and name, and error code and message are written to the JSON only when the code is not
// empty.
struct Entry {
  Entry(std::string gid_, std::string status_, std::string dir_, std::string name_,
        std::uint64_t total_ = 0, std::uint64_t done_ = 0, std::uint64_t speed_ = 0,
        std::string code_ = {}, std::string message_ = {})
      : gid(std::move(gid_)),
        status(std::move(status_)),
        dir(std::move(dir_)),
        name(std::move(name_)),
        total(total_),
        done(done_),
        speed(speed_),
        code(std::move(code_)),
        message(std::move(message_)) {}
  std::string gid;
  std::string status;
  std::string dir;
  std::string name;
  // Kept as numbers here but written into the JSON as decimal strings, the form aria2 answers
  // numbers in.
  std::uint64_t total;
  std::uint64_t done;
  std::uint64_t speed;
  std::string code;
  std::string message;
};

// One download as aria2 answers tellActive and the others for the keys of status_calls.
json entry(const Entry& e) {
  // The file path is dir plus "/" plus name, or empty when the name is empty, standing for a
  // download aria2 has not named yet; the one URI ends in the gid plus ".mp3?k=1", so a name taken
  // from the address's last part comes out as the gid with ".mp3".
  json download = {
      {"gid", e.gid},
      {"status", e.status},
      {"totalLength", std::to_string(e.total)},
      {"completedLength", std::to_string(e.done)},
      {"downloadSpeed", std::to_string(e.speed)},
      {"dir", e.dir},
      {"files", json::array({{{"index", "1"},
                              {"path", e.name.empty() ? std::string() : e.dir + "/" + e.name},
                              {"length", std::to_string(e.total)},
                              {"completedLength", std::to_string(e.done)},
                              {"selected", "true"},
                              {"uris", json::array({{{"uri", "http://h/" + e.gid + ".mp3?k=1"},
                                                     {"status", "used"}}})}}})},
  };
  // Downloads without a code carry neither errorCode nor errorMessage, as for ones that did not
  // fail.
  if (!e.code.empty()) {
    download["errorCode"] = e.code;
    download["errorMessage"] = e.message;
  }
  return download;
}

json list(const std::vector<Entry>& entries) {
  json downloads = json::array();
  for (const Entry& e : entries) downloads.push_back(entry(e));
  return json::array({downloads});  // aria2 wraps each call's result in an array of one
}

// The batch's answer: running, waiting, and ended ones newest first (as tellStopped(-1, n) gives
// them).
json answer(const std::vector<Entry>& active, const std::vector<Entry>& waiting,
            const std::vector<Entry>& stopped) {
  // The three results are in the order of the batch status_calls builds: tellActive, tellWaiting,
  // tellStopped; the model is expected to read them by that position.
  return json::array({list(active), list(waiting), list(stopped)});
}

cidm::FailedHandOff record(cidm::FailureKind kind, std::string folder, std::string name,
                           std::string detail, std::int64_t when = 1) {
  cidm::FailedHandOff failure;
  failure.when = when;
  failure.kind = kind;
  failure.address.text = "http://h/" + name;
  failure.folder.text = std::move(folder);
  failure.file_name.text = std::move(name);
  failure.detail = std::move(detail);
  return failure;
}

// Answers nullptr when no episode has that name; callers assert on it before use.
const Episode* find(const Book& book, const std::string& name) {
  for (const Episode& episode : book.episodes) {
    if (episode.file_name == name) return &episode;
  }
  return nullptr;
}

// The file names in the book's order, so that whole orderings can be compared.
std::vector<std::string> names(const Book& book) {
  std::vector<std::string> all;
  for (const Episode& episode : book.episodes) all.push_back(episode.file_name);
  return all;
}

// A folder whose last component is expected as the book's name.
constexpr char kBook[] = "/home/u/书库/青山夜雨录";

TEST(DownloadsQueue, StatesAndReasonsFromAria2) {
  struct Case {
    const char* status;
    std::string code;
    std::string message;
    EpisodeState state;
    std::vector<std::string> reason_parts;  // empty: no reason
  };
  const std::vector<Case> cases = {
      {"waiting", "", "", EpisodeState::kWaiting, {}},
      {"active", "", "", EpisodeState::kDownloading, {}},
      {"paused", "", "", EpisodeState::kPaused, {}},
      {"complete", "0", "", EpisodeState::kDone, {}},
      {"error",
       "3",
       "Resource not found",
       EpisodeState::kFailed,
       {"找不到文件", "aria2 错误 3", "Resource not found"}},
      {"error",
       "16",
       "Failed to open the file /x/1.mp3, cause: Permission denied",
       EpisodeState::kFailed,
       {"无法创建或写入文件", "aria2 错误 16", "Permission denied"}},
      {"error", "99", "something new", EpisodeState::kFailed, {"aria2 错误 99：something new"}},
      {"removed", "", "", EpisodeState::kFailed, {"移除"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + c.code);
    const Entry e{"a1", c.status, kBook, "1.mp3", 100, 40, 10, c.code, c.message};
    const bool running = std::string(c.status) == "active";
    const bool ended = c.state == EpisodeState::kDone || c.state == EpisodeState::kFailed;
    // Each entry goes only into the list aria2 would answer it in: active into tellActive, waiting
    // and paused into tellWaiting, complete, error and removed into tellStopped.
    const json canned = answer(running ? std::vector{e} : std::vector<Entry>{},
                               !running && !ended ? std::vector{e} : std::vector<Entry>{},
                               ended ? std::vector{e} : std::vector<Entry>{});
    const Queue queue = queue_from(&canned, {});
    ASSERT_EQ(queue.books.size(), 1u);
    ASSERT_EQ(queue.books[0].episodes.size(), 1u);
    const Episode& episode = queue.books[0].episodes[0];
    EXPECT_EQ(episode.state, c.state);
    EXPECT_EQ(episode.file_name, "1.mp3");
    EXPECT_EQ(episode.total_bytes, 100u);
    EXPECT_EQ(episode.done_bytes, 40u);
    // Every entry has a canned speed of 10, but only the running one is expected to show it;
    // waiting and ended ones show 0.
    EXPECT_EQ(episode.speed, running ? 10u : 0u);
    // retry_helps is expected exactly for failed episodes, removed ones included.
    EXPECT_EQ(episode.retry_helps, c.state == EpisodeState::kFailed);
    EXPECT_EQ(queue.any_failed(), c.state == EpisodeState::kFailed);
    // Each part is looked for as a substring, so the joining words between parts are not fixed; no
    // parts means the reason must be empty, and the unknown code 99 is expected as the code and
    // message together.
    if (c.reason_parts.empty()) {
      EXPECT_EQ(episode.reason, "");
    }
    for (const std::string& part : c.reason_parts) {
      EXPECT_NE(episode.reason.find(part), std::string::npos) << episode.reason;
    }
  }
}

TEST(DownloadsQueue, BooksByFolderEpisodesInHandOffOrder) {
  // Entries of two folders spread over all three lists; the book of the other folder is expected
  // first, and within 青山夜雨录 the episodes go by natural order of name, whatever list or gid they
  // came from.
  const json canned = answer(
      {{"g3", "active", kBook, "10.mp3"}},
      {{"g4", "waiting", kBook, "2.mp3"}, {"g1", "waiting", "/home/u/书库/另一本书", "1.mp3"}},
      {{"g2", "complete", kBook, "1.mp3"},
       {"g5", "complete", kBook, "第9集.mp3"},
       {"g6", "complete", kBook, "第11集.mp3"},
       {"g0", "paused", kBook, ""}});
  const Queue queue = queue_from(&canned, {});
  ASSERT_EQ(queue.books.size(), 2u);
  // Books are keyed by folder, with the name taken from its last component.
  EXPECT_EQ(queue.books[0].folder, "/home/u/书库/另一本书");
  EXPECT_EQ(queue.books[0].name, "另一本书");
  const Book& book = queue.books[1];
  EXPECT_EQ(book.name, "青山夜雨录");
  EXPECT_TRUE(book.normalised);
  // A download aria2 has not named yet goes by the last part of its address.
  EXPECT_EQ(names(book), (std::vector<std::string>{"1.mp3", "2.mp3", "10.mp3", "g0.mp3",
                                                   "第9集.mp3", "第11集.mp3"}));
  // What a retry queues again: the address and the name as aria2 has them (g0's from its
  // address).
  EXPECT_EQ(book.episodes[2].address, "http://h/g3.mp3?k=1");
  // raw_file_name keeps the name as aria2 had it; for g0, which aria2 had not named, it is the one
  // taken from the address.
  EXPECT_EQ(book.episodes[2].raw_file_name, "10.mp3");
  EXPECT_EQ(book.episodes[3].raw_file_name, "g0.mp3");
}

TEST(DownloadsQueue, NaturalOrder) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // Digit runs compare as numbers (2 before 10); with the same value the form with leading zeros
  // comes first; a shorter prefix comes before a longer text; the twenty- and twenty-one-digit
  // values exceed what 64 bits hold, so they must be compared without converting to an integer.
  const std::vector<Case> cases = {
      {"2.mp3", "10.mp3", true},
      {"10.mp3", "2.mp3", false},
      {"第2集", "第10集", true},
      {"a", "b", true},
      {"1.mp3", "1.mp3", false},
      {"01.mp3", "1.mp3", true},
      {"1.mp3", "01.mp3", false},
      {"9", "10a", true},
      {"x1", "x", false},
      {"x", "x1", true},
      {"99999999999999999999", "100000000000000000000", true},
      {"1a2", "1a10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_EQ(natural_less(c.a, c.b), c.less);
  }
}

TEST(DownloadsQueue, TotalsAndTimeLeft) {
  struct Case {
    const char* what;
    std::vector<Entry> active;
    std::vector<Entry> waiting;
    std::vector<Entry> stopped;
    std::size_t done;
    std::size_t failed;
    std::uint64_t bytes_done;
    std::uint64_t bytes_all;
    std::uint64_t speed;
    std::optional<std::uint64_t> seconds_left;
  };
  // seconds_left is the bytes left over the summed speed, rounded up: in the first case (1500 −
  // 100) / 101 gives 14. It is expected empty when any running download's size is unknown (total
  // 0) or nothing moves; in the last case 1024 bytes left at 512 a second give 2, and the failed
  // download adds no bytes.
  const std::vector<Case> cases = {
      {"two running, rounded up",
       {{"a", "active", kBook, "1.mp3", 1000, 100, 100},
        {"b", "active", kBook, "2.mp3", 500, 0, 1}},
       {},
       {},
       0,
       0,
       100,
       1500,
       101,
       14},  // 1400 / 101 = 13.86
      {"a running size unknown",
       {{"a", "active", kBook, "1.mp3", 1000, 100, 100},
        {"b", "active", kBook, "2.mp3", 0, 50, 10}},
       {},
       {},
       0,
       0,
       150,
       1000,
       110,
       std::nullopt},
      {"nothing moves",
       {},
       {{"a", "waiting", kBook, "1.mp3", 1000, 0}},
       {},
       0,
       0,
       0,
       1000,
       0,
       std::nullopt},
      {"done and failed",
       {{"c", "active", kBook, "3.mp3", 2048, 1024, 512}},
       {},
       {{"a", "complete", kBook, "1.mp3", 2048, 2048},
        {"b", "error", kBook, "2.mp3", 0, 0, 0, "3", "404"}},
       1,
       1,
       3072,
       4096,
       512,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json canned = answer(c.active, c.waiting, c.stopped);
    const Queue queue = queue_from(&canned, {});
    ASSERT_EQ(queue.books.size(), 1u);
    const Book& book = queue.books[0];
    EXPECT_EQ(book.episodes_done, c.done);
    EXPECT_EQ(book.episodes_failed, c.failed);
    EXPECT_EQ(book.bytes_done, c.bytes_done);
    EXPECT_EQ(book.bytes_all, c.bytes_all);
    EXPECT_EQ(book.speed, c.speed);
    // bytes_all sums the total lengths, so the unknown size adds 0 (1000 in the second case) while
    // its 50 completed bytes still count in bytes_done.
    EXPECT_EQ(book.seconds_left, c.seconds_left);
  }
}

// An episode handed over again shows only its latest download; a journal record counts only
// while aria2 holds no download of the episode.
TEST(DownloadsQueue, ReQueuedEpisodesShowTheirLatestState) {
  struct Case {
    const char* what;
    std::vector<Entry> active;
    std::vector<Entry> waiting;
    std::vector<Entry> stopped;  // newest first
    std::vector<cidm::FailedHandOff> journal;
    EpisodeState state;
    std::string gid;
  };
  // Failed downloads of the same folder and name that differ only in gid, so the cases show which
  // of them the single episode takes.
  const auto error = [](const char* gid) {
    return Entry{gid, "error", kBook, "1.mp3", 0, 0, 0, "3", "404"};
  };
  // The folder carries a trailing slash yet is expected to join the same book as aria2's kBook
  // entries.
  const auto journaled = [](std::int64_t when, const char* detail) {
    return record(cidm::FailureKind::kNoAria2, std::string(kBook) + "/", "1.mp3", detail, when);
  };
  // The newest stopped download decides among stopped ones; a running one wins over a stopped one;
  // a journal record counts only while aria2 holds no download of the episode, and of two records
  // the later one is shown.
  const std::vector<Case> cases = {
      {"failed, then waiting",
       {},
       {{"new", "waiting", kBook, "1.mp3"}},
       {error("old")},
       {},
       EpisodeState::kWaiting,
       "new"},
      {"failed twice, then done",
       {},
       {},
       {{"new", "complete", kBook, "1.mp3"}, error("mid"), error("old")},
       {},
       EpisodeState::kDone,
       "new"},
      {"done, then failed again",
       {},
       {},
       {error("new"), {"old", "complete", kBook, "1.mp3"}},
       {},
       EpisodeState::kFailed,
       "new"},
      // A second hand-off while the first runs ends at once in aria2 with an error.
      {"running, and a second one ended",
       {{"first", "active", kBook, "1.mp3"}},
       {},
       {{"second", "error", kBook, "1.mp3", 0, 0, 0, "13", "File exists"}},
       {},
       EpisodeState::kDownloading,
       "first"},
      {"not queued, then queued",
       {},
       {{"q", "waiting", kBook, "1.mp3"}},
       {},
       {journaled(1, "first")},
       EpisodeState::kWaiting,
       "q"},
      {"not queued twice",
       {},
       {},
       {},
       {journaled(1, "first"), journaled(2, "second")},
       EpisodeState::kFailed,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json canned = answer(c.active, c.waiting, c.stopped);
    const Queue queue = queue_from(&canned, c.journal);
    ASSERT_EQ(queue.books.size(), 1u);
    ASSERT_EQ(queue.books[0].episodes.size(), 1u);
    const Episode& episode = queue.books[0].episodes[0];
    EXPECT_EQ(episode.state, c.state);
    EXPECT_EQ(episode.gid, c.gid);
    // An empty gid means the episode comes from the journal alone; its reason must hold the detail
    // of the record with the later time.
    if (c.gid.empty()) {
      EXPECT_NE(episode.reason.find("second"), std::string::npos);
    }
  }
}

TEST(DownloadsQueue, JournalRowsJoinTheirBook) {
  using cidm::FailureKind;
  // The one aria2 download, 1.mp3, that journal rows with differently written folders must join.
  const json canned = answer({}, {{"g1", "waiting", kBook, "1.mp3"}}, {});
  cidm::FailedHandOff shortened = record(FailureKind::kNoAria2, kBook, "7.mp3", "long");
  shortened.shortened = true;
  // The first five rows are expected to join kBook's book; the three rows after them each make a
  // book of their own under their raw folder text.
  const std::vector<cidm::FailedHandOff> journal = {
      // The library's own normalisation: "\" and "/" alike, empty and "." components dropped.
      record(FailureKind::kRefusedArguments, "/home/u//书库\\.\\青山夜雨录\\", "3.mp3",
             "download not queued: the audio address is not an http, https or ftp address"),
      record(FailureKind::kNoAria2, "/home/u/书库/青山夜雨录/", "2.mp3", "aria2c is not on PATH"),
      record(FailureKind::kRefusedByAria2, kBook, "4.mp3", "aria2 refused the download: x"),
      record(FailureKind::kInternal, kBook, "5.mp3", "an unexpected failure"),
      shortened,
      // Folders the library could not have normalised: a book each, under the raw text.
      record(FailureKind::kRefusedArguments, "书库\\相对", "1.mp3", "a relative folder"),
      record(FailureKind::kRefusedArguments, "/home/u/../etc", "1.mp3", "parent"),
      record(FailureKind::kRefusedArguments, "", "", "no file name"),
  };
  const Queue queue = queue_from(&canned, journal);
  ASSERT_EQ(queue.books.size(), 4u);
  // The books come out in order of folder text: empty, "/home/u/../etc", kBook, then the relative
  // folder; the empty folder and empty name get placeholder names.
  EXPECT_EQ(queue.books[0].folder, "");
  EXPECT_FALSE(queue.books[0].normalised);
  EXPECT_EQ(queue.books[0].name, "（无文件夹）");
  EXPECT_EQ(queue.books[0].episodes.at(0).file_name, "（无文件名）");
  EXPECT_EQ(queue.books[1].folder, "/home/u/../etc");
  EXPECT_FALSE(queue.books[1].normalised);
  // A book's name is the last component of the raw folder, splitting on backslash as well as
  // slash, as 相对 shows.
  EXPECT_EQ(queue.books[1].name, "etc");
  const Book& book = queue.books[2];
  EXPECT_EQ(book.folder, kBook);
  EXPECT_TRUE(book.normalised);
  EXPECT_EQ(names(book),
            (std::vector<std::string>{"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3", "7.mp3"}));
  // Five journal rows failed; the waiting 1.mp3 from aria2 does not count.
  EXPECT_EQ(book.episodes_failed, 5u);
  EXPECT_EQ(queue.books[3].folder, "书库\\相对");
  EXPECT_EQ(queue.books[3].name, "相对");

  struct Row {
    const char* name;
    const char* reason_start;
    bool retry;
  };
  // The reason starts with the words for the failure kind followed by the journal's detail;
  // retry_helps is expected false for refused arguments and for the shortened record, and true for
  // the others.
  for (const Row& row : std::vector<Row>{
           {"2.mp3", "没有可用的 aria2：aria2c is not on PATH", true},
           {"3.mp3", "参数被拒绝，未交给 aria2：download not queued", false},
           {"4.mp3", "aria2 拒绝了下载：", true},
           {"5.mp3", "交接库内部出错：", true},
           {"7.mp3", "没有可用的 aria2：long", false},
       }) {
    SCOPED_TRACE(row.name);
    const Episode* episode = find(book, row.name);
    ASSERT_NE(episode, nullptr);
    EXPECT_EQ(episode->state, EpisodeState::kFailed);
    // 3.mp3's detail is kept after the kind's words, while the narrower "no audio address" detail
    // in a later test becomes a sentence of its own.
    EXPECT_TRUE(episode->reason.starts_with(row.reason_start)) << episode->reason;
    EXPECT_EQ(episode->retry_helps, row.retry);
    ASSERT_TRUE(episode->hand_off.has_value());
    EXPECT_EQ(episode->hand_off->address.text, std::string("http://h/") + row.name);
  }
}

TEST(DownloadsQueue, NoAria2ShowsTheJournalAlone) {
  const std::vector<cidm::FailedHandOff> journal = {
      record(cidm::FailureKind::kNoAria2, kBook, "1.mp3", "aria2c is not on PATH")};
  // No answer from aria2 is not an answer problem: the journal alone makes the book, and with no
  // journal there is no book.
  const Queue queue = queue_from(nullptr, journal);
  ASSERT_EQ(queue.books.size(), 1u);
  EXPECT_EQ(queue.books[0].episodes.size(), 1u);
  EXPECT_TRUE(queue.problems.empty());
  EXPECT_TRUE(queue_from(nullptr, {}).books.empty());
}

TEST(DownloadsQueue, AnswerProblemsAndFullLists) {
  // A JSON-RPC error object whose message carries a terminal escape sequence.
  const json fault = {{"code", 1}, {"message", "Unauthorized\x1b[2J"}};
  json canned =
      answer({}, {{"a", "waiting", kBook, "1.mp3"}, {"b", "waiting", kBook, "2.mp3"}}, {});
  // Replaces the tellStopped result, so only that call fails while the other two still give their
  // books.
  canned[2] = fault;
  // The third argument is the list limit: two waiting downloads over a limit of 1 mark the lists
  // full, and with a limit of 2 they do not, so full means more entries than the limit.
  const Queue queue = queue_from(&canned, {}, 1);
  EXPECT_TRUE(queue.lists_full);
  ASSERT_EQ(queue.problems.size(), 1u);
  EXPECT_NE(queue.problems[0].find("aria2.tellStopped"), std::string::npos);
  // The problem text names the call but must not carry the escape character.
  EXPECT_EQ(queue.problems[0].find('\x1b'), std::string::npos);
  ASSERT_EQ(queue.books.size(), 1u);
  EXPECT_EQ(queue.books[0].episodes.size(), 2u);
  EXPECT_FALSE(queue_from(&canned, {}, 2).lists_full);

  const json not_a_batch = json::object({{"x", 1}});
  // A batch answer that is not an array gives one problem for each of the three calls.
  EXPECT_EQ(queue_from(&not_a_batch, {}).problems.size(), 3u);
}

// Texts from aria2 and the journal reach the model's shown fields without control characters,
// while the folder keeps its raw text as the book's identity.
TEST(DownloadsQueue, ControlCharactersFromAria2AndTheJournalAreNotShownRaw) {
  const std::string folder = "/home/u/\x1b]0;title\x07";
  // The folder holds an escape sequence ending in a bell; gid, name, code and message hold escape,
  // bell, carriage return and line feed characters.
  const json canned = answer(
      {}, {},
      {{"g\x1b", "error", folder, "1\x1b[31m.mp3", 0, 0, 0, "3\x07", "not found\r\n\x1b[2J"}});
  const std::vector<cidm::FailedHandOff> journal = {
      record(cidm::FailureKind::kRefusedArguments, folder, "2\x9b.mp3", "bad\x1b[1m")};
  const Queue queue = queue_from(&canned, journal);
  ASSERT_EQ(queue.books.size(), 1u);
  const Book& book = queue.books[0];
  // The folder keeps its raw text, since it is the book's identity, and the journal row in the
  // same folder joins that book.
  EXPECT_EQ(book.folder, folder);
  ASSERT_EQ(book.episodes.size(), 2u);
  // Rejects C0 control characters and DEL, and the two-byte UTF-8 form of U+009B that the journal
  // name carries as a raw 0x9B byte.
  const auto clean = [](const std::string& text) {
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7F) return false;
    }
    return text.find("\xC2\x9B") == std::string::npos;
  };
  EXPECT_TRUE(clean(book.name)) << book.name;
  for (const Episode& episode : book.episodes) {
    EXPECT_TRUE(clean(episode.file_name)) << episode.file_name;
    EXPECT_TRUE(clean(episode.reason)) << episode.reason;
    EXPECT_TRUE(clean(episode.gid)) << episode.gid;
  }
}

cidm::BookRecord book_record(std::string folder, int episodes, int handed_over,
                             cidm::HandOverState state) {
  // Only folder, episode count, handed-over count and state vary between the records.
  return {.address = "http://site.test/books/896.html",
          .title = "青山",
          .folder = std::move(folder),
          .episodes = episodes,
          .handed_over = handed_over,
          .state = state};
}

// A book is complete only when its hand-over ended normally and every one of its episodes has
// arrived: what aria2 holds so far is not the whole book while episodes are still handed over, or
// when the hand-over stopped. The record's folder is the one handed over, as the journal keeps it.
TEST(DownloadsQueue, BookRecordsTellTheWholeBook) {
  using cidm::HandOverState;
  const std::string dir = "/books/青山";
  // The folder as handed over, with backslashes and a trailing backslash; each book is expected to
  // show the aria2 folder dir.
  const std::string handed = "/books\\青山\\";
  const json first_arrived = answer({}, {}, {{"a", "complete", dir, "1.mp3", 10, 10}});
  std::vector<Entry> all_done;
  for (int i = 1; i <= 3; ++i) {
    all_done.push_back(
        {"g" + std::to_string(i), "complete", dir, std::to_string(i) + ".mp3", 10, 10});
  }
  // Three complete downloads, one for each of the record's three episodes.
  const json every_one_arrived = answer({}, {}, all_done);
  struct Case {
    const char* name;
    const json* aria2;
    std::vector<cidm::BookRecord> records;
    std::size_t books;
    bool complete;
    std::string words;  // episodes_text of the book
  };
  // With a record the episode total comes from the record (3), not from aria2; a handing-over
  // record makes a book even with no aria2 answer; a finished record is complete only with all
  // three arrived, and with nothing left in aria2 it makes no book.
  const std::vector<Case> cases = {
      {"no record: what aria2 holds", &first_arrived, {}, 1, true, "已完成 1/1 集"},
      {"handing over, the first one arrived",
       &first_arrived,
       {book_record(handed, 3, 1, HandOverState::kHandingOver)},
       1,
       false,
       "已完成 1/3 集，正在交给下载管理器（已交出 1/3 集）"},
      {"handing over, nothing in aria2 yet",
       nullptr,
       {book_record(handed, 3, 0, HandOverState::kHandingOver)},
       1,
       false,
       "已完成 0/3 集，正在交给下载管理器（已交出 0/3 集）"},
      {"stopped after one",
       &first_arrived,
       {book_record(handed, 3, 1, HandOverState::kStopped)},
       1,
       false,
       "已完成 1/3 集，交接已停止（2 集未交出）"},
      {"finished, every one arrived",
       &every_one_arrived,
       {book_record(handed, 3, 3, HandOverState::kFinished)},
       1,
       true,
       "已完成 3/3 集"},
      {"finished, one missing",
       &first_arrived,
       {book_record(handed, 3, 3, HandOverState::kFinished)},
       1,
       false,
       "已完成 1/3 集"},
      // Cleared from aria2's list once it was done: not shown again.
      {"finished, nothing left",
       nullptr,
       {book_record(handed, 3, 3, HandOverState::kFinished)},
       0,
       false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue = queue_from(c.aria2, {});
    // Records are added after the queue is built from aria2, joining an existing book or adding
    // one.
    add_book_records(queue, c.records);
    ASSERT_EQ(queue.books.size(), c.books);
    if (c.books == 0) continue;
    const Book& book = queue.books[0];
    EXPECT_EQ(book.folder, dir);
    EXPECT_EQ(book.complete(), c.complete);
    EXPECT_EQ(episodes_text(book), c.words);
    // Time left counts every episode: unknown while some are not handed over. A stopped book's
    // episodes never handed over are nothing left to wait for.
    if (book.hand_over == HandOver::kHandingOver) {
      EXPECT_FALSE(book.seconds_left);
      EXPECT_GT(book.episodes_open(), 0u);
    }
    if (book.hand_over == HandOver::kStopped) {
      EXPECT_EQ(book.episodes_open(), 0u);
    }
  }
}

// The journal's notes on queued downloads, and its failures in words.
TEST(DownloadsQueue, JournalNotesAndReasonsInWords) {
  const std::string dir = "/books/青山";
  const json queued = answer({}, {{"a", "waiting", dir, "1.mp3"}}, {});
  // A kWentLocal record is a note, not a failure: the waiting episode keeps its state and gets the
  // note, and a note for a folder aria2 does not hold is dropped.
  const std::vector<cidm::FailedHandOff> journal = {
      record(cidm::FailureKind::kWentLocal, dir, "1.mp3",
             "the aria2 of the settings file did not answer"),
      // A note on an episode aria2 does not hold makes no row, and no book.
      record(cidm::FailureKind::kWentLocal, "/elsewhere", "1.mp3", "x"),
      record(cidm::FailureKind::kRefusedArguments, dir, "2.mp3",
             "download not queued: no audio address"),
  };
  const Queue queue = queue_from(&queued, journal);
  ASSERT_EQ(queue.books.size(), 1u);
  const Book& book = queue.books[0];
  ASSERT_EQ(book.episodes.size(), 2u);
  EXPECT_EQ(book.episodes[0].state, EpisodeState::kWaiting);
  EXPECT_EQ(book.episodes[0].note,
            "设置指定的 aria2 没有回应，已改交本机自带的 aria2：the aria2 of the settings file did "
            "not answer");
  EXPECT_EQ(book.episodes[1].state, EpisodeState::kFailed);
  // The "no audio address" detail becomes a whole sentence, without the kind's prefix and the raw
  // detail.
  EXPECT_EQ(book.episodes[1].reason, "这一集的页面里没有音频地址，无法下载");
}

TEST(DownloadsQueue, StatusCallsAskForTheModelsKeysOnly) {
  // Asks with a limit of 7; tellWaiting from offset 0 and tellStopped from offset −1 each ask for
  // 8, one more than the limit, which is what lets a queue know its lists were full.
  const json calls = status_calls(7);
  ASSERT_TRUE(calls.is_array());
  ASSERT_EQ(calls.size(), 1u);
  const json& batch = calls[0];
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0]["methodName"], "aria2.tellActive");
  EXPECT_EQ(batch[1]["methodName"], "aria2.tellWaiting");
  EXPECT_EQ(batch[1]["params"][0], 0);
  EXPECT_EQ(batch[1]["params"][1], 8);
  EXPECT_EQ(batch[2]["methodName"], "aria2.tellStopped");
  EXPECT_EQ(batch[2]["params"][0], -1);
  EXPECT_EQ(batch[2]["params"][1], 8);
  const json keys = json::array({"gid", "status", "totalLength", "completedLength", "downloadSpeed",
                                 "errorCode", "errorMessage", "dir", "files"});
  // The same key list is expected as the last parameter of tellActive and tellStopped;
  // tellWaiting's keys are not checked here.
  EXPECT_EQ(batch[0]["params"].back(), keys);
  EXPECT_EQ(batch[2]["params"].back(), keys);
}

}  // namespace
}  // namespace quelvor::downloads
