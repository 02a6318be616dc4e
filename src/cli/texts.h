// Texts between the terminal (UTF-8) and the job (code page 936), through the same code page 936
// conversion as the window's, and their width on a terminal.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"

namespace quelvor::cli {

// Why an episode whose page held no audio address was not queued.
inline constexpr std::string_view kNoAudioAddress = "这一集的页面里没有音频地址，无法下载";

// Malformed UTF-8 and characters that code page 936 lacks become '?'.
Text cp936_from_utf8(std::string_view utf8);
// Byte sequences that are not code page 936 become '?'.
std::string utf8_from_cp936(TextView text);
// Whether the code page 936 form of `utf8` gives it back byte for byte.
bool cp936_holds(std::string_view utf8);

// A save folder as the job hands it over ("\" between components), as a path to show: UTF-8,
// "/" between components, empty ones dropped, no "/" at the end but for the root.
std::string shown_folder(TextView save_folder);
// The last component of a path shown so.
std::string_view folder_name(std::string_view shown);

// The longest start of `text` that takes at most `columns` columns on a terminal, cut between
// characters: a character of two bytes takes two columns (as every Chinese one does), one of a
// single byte takes one.
TextView fit_columns(TextView text, int columns);

}  // namespace quelvor::cli
