// The book records the front ends write as they hand books over: one record per folder, the
// newest kept, a job that ended without telling read as stopped, and damaged files.
#include "book_records.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace quelvor::cidm {
namespace {

using testing::TempFolder;

BookRecord record(std::string folder, int handed_over,
                  HandOverState state = HandOverState::kHandingOver) {
  return {.address = "http://site.test/books/896.html",
          .title = "青山夜雨录",
          .folder = std::move(folder),
          .episodes = 8,
          .handed_over = handed_over,
          .state = state,
          .pid = ::getpid(),
          .started = 1000,
          .updated = 1000 + handed_over};
}

// A process id that belongs to no running process.
std::int64_t ended_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(CidmBookRecords, OneRecordPerFolderTheNewestKept) {
  TempFolder folder;
  const std::string state = folder.path().string() + "/state";
  EXPECT_EQ(read_book_records(state).books.size(), 0u);
  EXPECT_EQ(read_book_records(state).problem, "");

  ASSERT_EQ(write_book_record(state, record("/books/青山夜雨录\\", 1)), "");
  ASSERT_EQ(write_book_record(state, record("/other/青山夜雨录\\", 3)), "");
  // The same folder again: the record is replaced, not added.
  ASSERT_EQ(write_book_record(state, record("/books/青山夜雨录\\", 8, HandOverState::kFinished)),
            "");
  const BookRecords read = read_book_records(state);
  ASSERT_EQ(read.problem, "");
  const std::vector<BookRecord> want = {record("/other/青山夜雨录\\", 3),
                                        record("/books/青山夜雨录\\", 8, HandOverState::kFinished)};
  EXPECT_EQ(read.books, want);

  struct stat info {};
  ASSERT_EQ(::stat((state + "/" + kBooksFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  for (std::size_t i = 0; i < kBooksKept + 5; ++i) {
    ASSERT_EQ(write_book_record(state, record("/many/" + std::to_string(i), 1)), "");
  }
  const BookRecords many = read_book_records(state);
  ASSERT_EQ(many.books.size(), kBooksKept);
  EXPECT_EQ(many.books.front().folder, "/many/5");
  EXPECT_EQ(many.books.back().folder, "/many/" + std::to_string(kBooksKept + 4));
}

TEST(CidmBookRecords, AJobGoneWithoutTellingReadsAsStopped) {
  TempFolder folder;
  const std::string state = folder.path().string();
  BookRecord gone = record("/gone\\", 2);
  gone.pid = ended_pid();
  ASSERT_EQ(write_book_record(state, gone), "");
  ASSERT_EQ(write_book_record(state, record("/running\\", 2)), "");
  const BookRecords read = read_book_records(state);
  ASSERT_EQ(read.books.size(), 2u);
  EXPECT_EQ(read.books[0].state, HandOverState::kStopped);
  EXPECT_EQ(read.books[1].state, HandOverState::kHandingOver);
}

TEST(CidmBookRecords, DamagedRecordsAreToldAndReplacedByTheNextWrite) {
  TempFolder folder;
  const std::string state = folder.path().string();
  const std::string path = state + "/" + kBooksFile;
  struct Case {
    const char* name;
    std::string content;
    std::size_t kept;  // records read
  };
  const BookRecord good = record("/good\\", 1);
  const std::vector<Case> cases = {
      {"not JSON", "{\"books\": [", 0},
      {"no list", "{\"books\": 3}", 0},
      // A record with a member missing, out of range or of the wrong kind is left out.
      {"bad records among good ones",
       "{\"books\": [" + record_json(good) + ", {\"folder\": \"/x\"}, " +
           "{\"address\":\"a\",\"title\":\"t\",\"folder\":\"/y\",\"episodes\":2,"
           "\"handed_over\":3,\"state\":\"finished\",\"pid\":1,\"started\":1,\"updated\":1}, " +
           "{\"address\":\"a\",\"title\":\"t\",\"folder\":\"/z\",\"episodes\":2,"
           "\"handed_over\":1,\"state\":\"lost\",\"pid\":1,\"started\":1,\"updated\":1}]}",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::write_file(path, c.content);
    ::chmod(path.c_str(), 0600);
    const BookRecords read = read_book_records(state);
    EXPECT_EQ(read.books.size(), c.kept);
    EXPECT_EQ(read.problem.empty(), c.kept > 0);
    ASSERT_EQ(write_book_record(state, record("/next\\", 1)), "");
    EXPECT_EQ(read_book_records(state).books.back().folder, "/next\\");
  }
  // A file others can read is not taken for the records.
  ::chmod(path.c_str(), 0644);
  EXPECT_NE(read_book_records(state).problem, "");
}

}  // namespace
}  // namespace quelvor::cidm
