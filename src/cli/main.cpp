// quelvor-cli's entry point: binds the front end to the terminal, the request routine, the
// hand-off library and the download manager's status.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/front_end.h"
#include "cli/hand_offs.h"
#include "http/visit_web_page.h"
#include "http/web_mediator.h"
#include "job/book_record.h"
#include "job/site_origin.h"
#include "platform/automation.h"
#include "platform/book_records.h"
#include "platform/command_line.h"
#include "platform/download_status.h"
#include "platform/dynamic_library.h"
#include "platform/terminal.h"

namespace {

// The job's page reading, as the window program's: the request routine with the address alone;
// of its results the page text and the status text are used. Its event points have nothing to
// dispatch here.
quelvor::PageRead read_page(quelvor::TextView address,
                            const std::function<void()>& pending_events) {
  quelvor::SystemWebMediator web(pending_events);
  quelvor::PageRead page;
  page.text = quelvor::visit_web_page(web, address, {.status = &page.status});
  return page;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quelvor;
  const auto terminal = platform::open_terminal();

  const std::string version =
      std::string("quelvor-cli ") + QUELVOR_CLI_VERSION + "（站点 " + SITE_ORIGIN + "）";
  const platform::ParsedCommandLine parsed = platform::parse_command_line(
      argc, argv, {cli::help_description(), cli::help_footer(), version, SITE_ORIGIN});
  switch (parsed.outcome) {
    case platform::ParsedCommandLine::Outcome::kShow:
      terminal->write(platform::OutputStream::kOutput, parsed.text);
      return cli::kExitDone;
    case platform::ParsedCommandLine::Outcome::kUsageError:
      terminal->write(platform::OutputStream::kError,
                      "quelvor-cli：" + parsed.text + "（quelvor-cli --help 显示用法）\n");
      return cli::kExitUsage;
    case platform::ParsedCommandLine::Outcome::kRun:
      break;
  }

  platform::CoInitialize();
  const std::unique_ptr<platform::BookRecorder> recorder = platform::open_book_recorder();
  std::optional<RecordedBookProgress> book_progress;
  if (recorder) book_progress.emplace(*recorder);
  const cli::FrontEndServices services{
      .terminal = *terminal,
      .read_page = read_page,
      .library_file_name = platform::kHandOffLibraryFile,
      .bind_hand_off = [] { return cli::bind_library_function(platform::kHandOffLibraryFile); },
      .read_status = platform::read_download_status,
      .unfollowable_manager = platform::unfollowable_manager,
      .default_site = SITE_ORIGIN,
      .book_progress = book_progress ? &*book_progress : nullptr};
  const int code = cli::run_front_end(parsed.options, services);
  platform::CoUninitialize();
  return code;
}
