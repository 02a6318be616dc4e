// Book records in the download manager's state folder (cidm/book_records.h), written as the job
// goes: when the book begins, as episodes are handed over (at most four times a second, so that a
// book of thousands of episodes is not slowed down by them), and when it ends.
#include "platform/book_records.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "book_records.h"
#include "core/shown_text.h"
#include "gbk_to_utf8.h"
#include "state_folder.h"

namespace quelvor::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWriteInterval = std::chrono::milliseconds(250);

// The texts as the journal keeps a hand-off's, so that a record's folder is the same text as the
// folder of its episodes' journal records and aria2's downloads.
std::string utf8_from_cp936(std::string_view cp936) {
  return cidm::gbk_to_utf8(cp936).value_or(std::string());
}

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class StateFolderRecorder final : public BookRecorder {
 public:
  explicit StateFolderRecorder(std::string folder) : folder_(std::move(folder)) {}

  void begun(std::string_view address, std::string_view title, std::string_view save_folder,
             int episodes) override {
    record_ = cidm::BookRecord{.address = utf8_from_cp936(address),
                               .title = utf8_from_cp936(title),
                               .folder = utf8_from_cp936(save_folder),
                               .episodes = episodes,
                               .handed_over = 0,
                               .state = cidm::HandOverState::kHandingOver,
                               .pid = ::getpid(),
                               .started = now_seconds(),
                               .updated = now_seconds()};
    write();
  }

  void handed_over(int count) override {
    if (!record_) return;
    record_->handed_over = count;
    if (Clock::now() - written_ >= kWriteInterval) write();
  }

  void ended(bool stopped) override {
    if (!record_) return;
    record_->state = stopped ? cidm::HandOverState::kStopped : cidm::HandOverState::kFinished;
    write();
    record_.reset();
  }

 private:
  void write() {
    record_->updated = now_seconds();
    written_ = Clock::now();
    const std::string problem = cidm::write_book_record(folder_, *record_);
    // Told once: the downloads window then infers the book from its downloads, as without a
    // record.
    if (!problem.empty() && !told_) {
      told_ = true;
      const std::string line = "quelvor: " + shown_text(problem) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  }

  std::string folder_;
  std::optional<cidm::BookRecord> record_;
  Clock::time_point written_{};
  bool told_ = false;
};

}  // namespace

std::unique_ptr<BookRecorder> open_book_recorder() {
  std::optional<std::string> folder = cidm::state_folder();
  if (!folder) return nullptr;
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  return std::make_unique<StateFolderRecorder>(std::move(*folder));
}

}  // namespace quelvor::platform
