/*
 * Fills in MainWindow's description from the header's fixed layout, centring the outer rectangle
 * on the screen and taking the icon from the cached drawing of the program's icon; the creation
 * handler only shows the notice.
 */
#include "app/main_window.h"

#include <string>

#include "app/program_icon.h"

namespace quelvor {

platform::Rect centred_main_window(platform::ScreenSize screen) {
  // For a 1920 × 1080 screen: (1920 − 338) / 2 = 791 and (1080 − 144) / 2 = 468.
  return {(screen.width - kMainWindowWidth) / 2, (screen.height - kMainWindowHeight) / 2,
          kMainWindowWidth, kMainWindowHeight};
}

platform::MainWindowDescription main_window_description(platform::ScreenSize screen,
                                                        TextView link_text) {
  platform::MainWindowDescription d;
  d.caption = kMainWindowCaption;
  d.outer = centred_main_window(screen);
  d.link_box = kLinkBoxRect;
  d.link_text = std::string(link_text.bytes());
  d.start_button = kStartButtonRect;
  d.start_button_caption = kStartButtonCaption;
  d.icon_size = kIconSize;
  d.icon_pixels = draw_program_icon(kIconSize);
  return d;
}

void on_main_window_created(WindowOperations& window) {
  window.show_message_box(kNoticeText, kNoticeTitle);
}

}  // namespace quelvor
