// quelvor-cli: the window's job for each book address of the command line, without a window.
// Progress goes to standard output, messages to standard error, and the exit code tells how it
// went.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/hand_offs.h"
#include "core/text.h"
#include "job/download_job.h"
#include "platform/command_line.h"
#include "platform/download_status.h"
#include "platform/terminal.h"

namespace quelvor::cli {

// 2 and 3 end the run at once; of 1, 4, 5 and 6, the smallest that applies is the exit code.
enum ExitCode : int {
  kExitDone = 0,   // every episode handed over (--wait: and arrived)
  kExitUsage = 1,  // a wrong command line, folder or site, an empty address, or --wait with a
                   // download manager that cannot be followed
  kExitLibraryUnusable = 2,  // the hand-off library or its function could not be bound
  kExitInterrupted = 3,      // SIGINT or SIGTERM: stopped at the next step
  kExitRefused = 4,          // the hand-off library did not queue some episodes
  kExitNotArrived = 5,       // --wait: some episodes did not arrive
  kExitBookUnreadable = 6,   // a book page could not be read, or is no book page: nothing of it
                             // was handed over
};

// The texts of --help besides the options'.
std::string_view help_description();
std::string_view help_footer();

using StatusReader =
    std::function<platform::DownloadStatus(std::span<const platform::WatchedEpisode>)>;

// What the front end works with besides the command line.
struct FrontEndServices {
  platform::Terminal& terminal;
  // The job's page reading.
  PageReader read_page;
  // The hand-off library's file name and the binding of its function.
  Text library_file_name;
  BindFunction bind_hand_off;
  // The download manager's progress, for --wait, asked for every `status_interval_ms`.
  StatusReader read_status;
  int status_interval_ms = 500;
  // Why --wait cannot follow the download manager the hand-offs go to; empty when it can.
  std::function<std::string()> unfollowable_manager;
  // The site compiled in.
  TextView default_site;
  // Told of each book as its job goes, when a record of it is kept.
  BookProgress* book_progress = nullptr;
};

// Runs the job for each address in turn and answers the exit code.
int run_front_end(const platform::CommandLineOptions& options, const FrontEndServices& services);

// Whether `origin` is "http://", a host of letters, digits, dots and hyphens, and an optional
// ":" with a port of digits, with nothing after it: the rule of the build's site setting.
bool valid_site_origin(std::string_view origin);

}  // namespace quelvor::cli
