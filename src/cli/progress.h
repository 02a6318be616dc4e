// What the terminal program shows while it works: on a terminal one line rewritten in place and
// fitted to its width; elsewhere plain lines, one for each thing shown. Every text passes through
// shown_text on its way out: titles, addresses and reasons come from the site or aria2, and
// nothing of theirs may act on the terminal, through a pipe as much as on it.
#pragma once

#include <string_view>

#include "core/text.h"
#include "platform/terminal.h"

namespace quelvor::cli {

class Progress {
 public:
  explicit Progress(platform::Terminal& terminal);

  // Shows the state of the work (code page 936): on a terminal in place of what it showed.
  void show(TextView text);
  // Writes a line that stays (UTF-8, without its line end): on a terminal in place of the state.
  void line(std::string_view utf8);
  // Writes a message on standard error (UTF-8, without its line end), below a state that stays.
  void message(std::string_view utf8);

 private:
  platform::Terminal& terminal_;
  bool in_place_;
  bool showing_ = false;  // a state is on the terminal's last line
};

}  // namespace quelvor::cli
