// quelvor-downloads: the downloads of the aria2 the hand-off library uses, in a window, or as
// text (--status).
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "aria2_status.h"
#include "core/shown_text.h"
#include "downloads_window.h"
#include "journal.h"
#include "own_daemon.h"
#include "queue.h"
#include "status_text.h"
#include "window.h"

namespace {

using namespace quelvor;

constexpr int kUsageError = 2;

void write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int print_status() {
  // The queue the library's own aria2 saved comes back first, so that it is listed.
  const std::optional<std::string> not_resumed = downloads::resume_saved_queue();
  const downloads::JournalRead journal = downloads::read_journal_in_state_folder();
  downloads::Aria2Status aria2 = downloads::read_aria2_status();
  if (not_resumed) aria2.contact.notes.push_back(*not_resumed);
  const nlohmann::json* answer =
      aria2.contact.contact == downloads::Contact::kAnswered ? &aria2.answer : nullptr;
  downloads::Queue queue = downloads::queue_from(answer, journal.contents.failures);
  downloads::add_book_records(queue, journal.books);
  const downloads::StatusReport report =
      downloads::status_report(queue, aria2.contact, journal.state);
  write(stdout, report.text);
  // Saved downloads that could not be brought back are missing from the list: a failure.
  return not_resumed && report.exit_code == 0 ? 1 : report.exit_code;
}

// The window, when no other window of the same state folder shows; one that does is told about.
int show_window() {
  const std::optional<std::string> folder = cidm::state_folder();
  std::optional<cidm::WindowLock> lock;
  if (folder) {
    lock.emplace(cidm::WindowLock::take(*folder));
    if (lock->state() == cidm::WindowLock::State::kTaken) {
      write(stderr, "quelvor-downloads：下载窗口已经打开。\n");
      return 0;
    }
  }
  return downloads::run_window();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    write(stdout, downloads::help_text());
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--status") return print_status();
  if (argc == 1) {
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') return show_window();
    write(stderr, "quelvor-downloads：没有图形界面（未设置 DISPLAY），改以文字列出下载。\n");
    return print_status();
  }
  write(stderr,
        "quelvor-downloads：未知的参数：" + shown_text(argv[1]) + "\n\n" + downloads::help_text());
  return kUsageError;
}
