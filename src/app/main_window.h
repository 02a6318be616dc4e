// MainWindow as the shell lays it out: caption, sizes, positions and texts, and the notice that
// its creation shows.
#pragma once

#include "core/text.h"
#include "job/download_job.h"
#include "platform/window.h"

namespace quelvor {

inline constexpr const char* kMainWindowCaption = "Quelvor by vostrien1";
// Frame and title bar included.
inline constexpr int kMainWindowWidth = 338;
inline constexpr int kMainWindowHeight = 144;
inline constexpr platform::Rect kLinkBoxRect{49, 24, 232, 32};
inline constexpr platform::Rect kStartButtonRect{124, 74, 80, 24};
inline constexpr const char* kStartButtonCaption = "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8";  // 开始下载
inline constexpr int kIconSize = 128;

inline constexpr const char* kNoticeTitle = "\xCA\xB9\xD3\xC3\xCB\xB5\xC3\xF7";  // 使用说明
// 把有声书书页的链接粘贴到输入框中，再点击“开始下载”。
// 每一集都交给下载管理器下载，
// 保存在本程序所在文件夹下、以书名命名的文件夹中。
inline constexpr const char* kNoticeText =
    "\xB0\xD1\xD3\xD0\xC9\xF9\xCA\xE9\xCA\xE9\xD2\xB3\xB5\xC4\xC1\xB4\xBD\xD3\xD5\xB3\xCC\xF9\xB5"
    "\xBD\xCA\xE4\xC8\xEB\xBF\xF2\xD6\xD0\xA3\xAC\xD4\xD9\xB5\xE3\xBB\xF7\xA1\xB0\xBF\xAA\xCA\xBC"
    "\xCF\xC2\xD4\xD8\xA1\xB1\xA1\xA3\n"
    "\xC3\xBF\xD2\xBB\xBC\xAF\xB6\xBC\xBD\xBB\xB8\xF8\xCF\xC2\xD4\xD8\xB9\xDC\xC0\xED\xC6\xF7\xCF"
    "\xC2\xD4\xD8\xA3\xAC\n"
    "\xB1\xA3\xB4\xE6\xD4\xDA\xB1\xBE\xB3\xCC\xD0\xF2\xCB\xF9\xD4\xDA\xCE\xC4\xBC\xFE\xBC\xD0\xCF"
    "\xC2\xA1\xA2\xD2\xD4\xCA\xE9\xC3\xFB\xC3\xFC\xC3\xFB\xB5\xC4\xCE\xC4\xBC\xFE\xBC\xD0\xD6\xD0"
    "\xA1\xA3";

// The outer rectangle centred on a screen of the given size: integer halves of the leftover
// width and height.
platform::Rect centred_main_window(platform::ScreenSize screen);

// The whole layout of MainWindow for a screen of the given size; `link_text` is the link box's
// text at start.
platform::MainWindowDescription main_window_description(platform::ScreenSize screen,
                                                        TextView link_text);

// The handler of MainWindow's creation: shows the notice; how it was closed does not matter.
void on_main_window_created(WindowOperations& window);

}  // namespace quelvor
