// The one rule for texts that came from outside (the site, a download manager, a file) before a
// person sees them on a terminal, in a window, a notification or a status report: nothing in
// them may act on the screen instead of being shown. Header-only, so that the hand-off library
// applies the same rule to what it writes on standard error.
#pragma once

#include <string>
#include <string_view>

#include "core/utf8.h"

namespace quelvor {

// Whether `c` would act rather than show: C0 controls, DEL, C1 controls (CSI and OSC among
// them), the line and paragraph separators, and the marks and overrides that change the
// direction of text (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
constexpr bool hidden_character(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

enum class LineBreaks {
  kAsSpaces,  // one line: tabs, line feeds and carriage returns become spaces
  kKept,      // a message of several lines: line feeds stay, carriage returns go, tabs are spaces
};

// The UTF-8 text made safe to show: every byte that is not part of valid UTF-8 and every hidden
// character becomes U+FFFD; the rest stays as it is.
inline std::string shown_text(std::string_view utf8, LineBreaks breaks = LineBreaks::kAsSpaces) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto [c, length] = utf8::decode(utf8, at);
    if (length == 0) {
      out += kReplacement;
      ++at;
      continue;
    }
    at += length;
    if (breaks == LineBreaks::kKept && c == '\n') {
      out += '\n';
    } else if (breaks == LineBreaks::kKept && c == '\r') {
      continue;
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out += ' ';
    } else if (hidden_character(c)) {
      out += kReplacement;
    } else {
      utf8::append(out, c);
    }
  }
  return out;
}

}  // namespace quelvor
