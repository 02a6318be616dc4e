// Code page 936 texts the library's tests hand over, as the program would.
#pragma once

#include <string>

namespace quelvor::cidm::testing {

// 书库: a folder of the program's.
inline const std::string kShelfGbk = "\xCA\xE9\xBF\xE2";
// 青山夜雨录嘰: a book title; the second byte of 嘰 is 0x5C, a backslash.
inline const std::string kTitleGbk = "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC\x87\x5C";
// 第1集.mp3: an episode's file name.
inline const std::string kEpisodeGbk =
    "\xB5\xDA"
    "1"
    "\xBC\xAF"
    ".mp3";

}  // namespace quelvor::cidm::testing
