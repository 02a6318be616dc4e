// The application shell: start-up, MainWindow's handlers, the event loop and the end of the
// program, on top of the window system.
#pragma once

#include <functional>

#include "core/text.h"
#include "job/download_job.h"
#include "job/hand_off.h"
#include "platform/window.h"

namespace quelvor {

// The exit code after a fatal error, once its message has been closed.
inline constexpr int kFatalExitCode = 1;

// What the program needs besides the window system.
struct ProgramServices {
  // COM for the program's one thread, from start-up to the end.
  std::function<void()> initialise_com;
  std::function<void()> uninitialise_com;
  // The job's page reading. While it runs, the request routine's event points dispatch the
  // window's pending events.
  PageReader read_page;
  HandOff& hand_off;
  TextView site_origin;
  // The link box's text at start.
  TextView default_link;
  // Told of the book as the job goes, when a record of it is kept.
  BookProgress* book_progress = nullptr;
};

// Runs the program: current directory, COM, MainWindow centred on the screen and its notice,
// then the event loop until the window is gone. Answers the exit code: 0, or kFatalExitCode
// when the hand-off library or its function could not be bound, or when the program's folder
// has no code page 936 path to store books by.
int run_program(platform::WindowSystem& system, const ProgramServices& services);

}  // namespace quelvor
