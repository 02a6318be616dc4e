// The program's entry point: binds the shell to this platform's window system, COM, the request
// routine and the hand-off library.
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/main_window.h"
#include "app/program_icon.h"
#include "app/shell.h"
#include "http/visit_web_page.h"
#include "http/web_mediator.h"
#include "job/book_record.h"
#include "job/hand_off.h"
#include "job/site_origin.h"
#include "platform/automation.h"
#include "platform/book_records.h"
#include "platform/dynamic_library.h"
#include "platform/window.h"

namespace {

void initialise_com() {
  quelvor::platform::CoInitialize();
}

void uninitialise_com() {
  quelvor::platform::CoUninitialize();
}

// The job's page reading: the request routine with the address alone, whose event points let the
// window handle its pending events; of its results the page text and the status text are used.
quelvor::PageRead read_page(quelvor::TextView address,
                            const std::function<void()>& pending_events) {
  quelvor::SystemWebMediator web(pending_events);
  quelvor::PageRead page;
  page.text = quelvor::visit_web_page(web, address, {.status = &page.status});
  return page;
}

// The program's icon is drawn on a thread of its own while the main thread opens the display;
// the window asks for it later and waits for it if it is not drawn yet. Nothing is sent to the
// site before the user presses the start button.
void prepare() {
  quelvor::draw_program_icon(quelvor::kIconSize);
}

}  // namespace

int main() {
  const std::jthread preparation(prepare);
  const auto system = quelvor::platform::open_window_system();
  quelvor::LibraryHandOff hand_off(quelvor::platform::kHandOffLibraryFile);
  const std::unique_ptr<quelvor::platform::BookRecorder> recorder =
      quelvor::platform::open_book_recorder();
  std::optional<quelvor::RecordedBookProgress> book_progress;
  if (recorder) book_progress.emplace(*recorder);
  const quelvor::ProgramServices services{initialise_com,
                                          uninitialise_com,
                                          read_page,
                                          hand_off,
                                          quelvor::SITE_ORIGIN,
                                          quelvor::DEFAULT_LINK,
                                          book_progress ? &*book_progress : nullptr};
  return quelvor::run_program(*system, services);
}
