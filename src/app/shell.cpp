#include "app/shell.h"

#include <memory>
#include <utility>

#include "app/main_window.h"

namespace quelvor {

namespace {

// The window operations of the job and the handlers of MainWindow's events.
class Shell final : public WindowOperations, public platform::MainWindowEvents {
 public:
  Shell(platform::WindowSystem& system, const ProgramServices& services)
      : system_(system), services_(services) {}

  void attach(platform::MainWindow* window) { window_ = window; }
  int exit_code() const { return exit_code_; }

  // The window operations. Once the window is gone they read nothing and change nothing.
  Text read_link_text() override {
    if (!window_alive()) return Text();
    return Text::up_to_zero(window_->control_text(platform::Control::kLinkBox));
  }
  void set_start_button_enabled(bool enabled) override {
    if (window_alive()) window_->enable_control(platform::Control::kStartButton, enabled);
  }
  void set_caption(TextView caption) override {
    if (window_alive()) window_->set_caption(Text(caption).c_str());
  }
  void request_destroy() override {
    if (window_alive()) window_->post_destroy();
  }
  void show_message_box(TextView text, TextView title) override {
    system_.message_box(Text(text).c_str(), Text(title).c_str());
  }
  void process_pending_events() override { system_.process_pending_events(); }
  ProgramFolder program_folder() override {
    platform::ProgramFolder folder = system_.program_folder();
    return {Text::up_to_zero(std::move(folder.path)), folder.exact};
  }
  bool window_closed() override { return destroyed_; }

  // MainWindow's events.
  void created() override { on_main_window_created(*this); }
  void start_button_clicked() override {
    const JobEnd end = on_start_button_clicked(*this, services_.read_page, services_.hand_off,
                                               services_.site_origin, services_.book_progress);
    // The fatal message has been closed: the program ends here.
    if (end == JobEnd::kHandOffFailed || end == JobEnd::kFolderUnusable) {
      exit_code_ = kFatalExitCode;
      if (window_alive()) window_->destroy();
    }
  }
  void destroyed() override { destroyed_ = true; }

 private:
  bool window_alive() const { return window_ != nullptr && !destroyed_; }

  platform::WindowSystem& system_;
  const ProgramServices& services_;
  platform::MainWindow* window_ = nullptr;
  bool destroyed_ = false;
  int exit_code_ = 0;
};

}  // namespace

int run_program(platform::WindowSystem& system, const ProgramServices& services) {
  // Start-up has no failure of its own to report: a folder that cannot be made current leaves
  // the one the program was started in, and so does one whose path names another folder (the
  // job tells the user about that one).
  const platform::ProgramFolder folder = system.program_folder();
  if (folder.exact) system.set_current_directory(folder.path.c_str());
  services.initialise_com();

  Shell shell(system, services);

  const std::unique_ptr<platform::MainWindow> window = system.create_main_window(
      main_window_description(system.screen_size(), services.default_link), shell);
  shell.attach(window.get());
  window->show();
  system.run_event_loop();

  shell.attach(nullptr);
  services.uninitialise_com();
  return shell.exit_code();
}

}  // namespace quelvor
