// Window operations for running the download job without a window: they keep the last caption and
// count the captions and messages they were asked to show; the link box holds the text given at
// the start, the program's folder is C:\Books and the window is never closed by the user.
#pragma once

#include <string>
#include <utility>

#include "job/download_job.h"

namespace quelvor::bench {

class QuietWindow final : public WindowOperations {
 public:
  explicit QuietWindow(std::string link) : link_(std::move(link)) {}

  Text read_link_text() override { return Text::up_to_zero(link_); }
  void set_start_button_enabled(bool) override {}
  void set_caption(TextView caption) override {
    caption_ = caption;
    ++captions_;
  }
  void request_destroy() override { destroyed_ = true; }
  void show_message_box(TextView, TextView) override { ++messages_; }
  void process_pending_events() override {}
  ProgramFolder program_folder() override { return {"C:\\Books", true}; }
  bool window_closed() override { return false; }

  Text caption_;
  int captions_ = 0;
  int messages_ = 0;
  bool destroyed_ = false;

 private:
  std::string link_;
};

}  // namespace quelvor::bench
