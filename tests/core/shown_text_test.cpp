#include "core/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvor {
namespace {

const std::string r = "\xEF\xBF\xBD";  // U+FFFD

struct Case {
  std::string raw;
  std::string one_line;  // LineBreaks::kAsSpaces
  std::string kept;      // LineBreaks::kKept
};

// Every sequence a terminal or a window acts on loses its introducer, so what is left is shown as
// plain characters; readable text, Chinese included, passes unchanged.
TEST(ShownText, ReplacesEveryControlAndKeepsText) {
  const std::vector<Case> cases = {
      {"青山夜雨录 第1集.mp3", "青山夜雨录 第1集.mp3", "青山夜雨录 第1集.mp3"},
      {"《书名》：全部 8 集，100%", "《书名》：全部 8 集，100%", "《书名》：全部 8 集，100%"},
      {"emoji\xf0\x9f\x8e\xa7", "emoji\xf0\x9f\x8e\xa7", "emoji\xf0\x9f\x8e\xa7"},
      // Terminal title, screen clearing, clipboard and a status report that answers on stdin.
      {"\x1b]0;pwned\x07title", r + "]0;pwned" + r + "title", r + "]0;pwned" + r + "title"},
      {"a\x1b[2Jb", "a" + r + "[2Jb", "a" + r + "[2Jb"},
      {"\x1b]52;c;ZXZpbA==\x1b\\", r + "]52;c;ZXZpbA==" + r + "\\",
       r + "]52;c;ZXZpbA==" + r + "\\"},
      {"\x1b[6n", r + "[6n", r + "[6n"},
      // Every C0 control but the line breaks and the tab, and DEL.
      {"bell\x07 nul\x01 bs\x08 del\x7f", "bell" + r + " nul" + r + " bs" + r + " del" + r,
       "bell" + r + " nul" + r + " bs" + r + " del" + r},
      {"line\nbreak\ttab\r\n", "line break tab  ", "line\nbreak tab\n"},
      // C1 controls as characters: CSI, OSC and NEL.
      {"c1\xc2\x9b"
       "31m\xc2\x9d"
       "0;x\xc2\x85",
       "c1" + r + "31m" + r + "0;x" + r, "c1" + r + "31m" + r + "0;x" + r},
      // Direction overrides and isolates (a name that reads "mp3.exe" backwards), marks and
      // separators.
      {"bidi\xe2\x80\xae"
       "3pm.exe",
       "bidi" + r + "3pm.exe", "bidi" + r + "3pm.exe"},
      {"\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f\xd8\x9c", r + "x" + r + r + r, r + "x" + r + r + r},
      {"sep\xe2\x80\xa8\xe2\x80\xa9", "sep" + r + r, "sep" + r + r},
      // Bytes that are not UTF-8 (a C1 byte on its own among them) never reach the screen raw.
      {"bad\xff\x9b", "bad" + r + r, "bad" + r + r},
      {"cut\xe4\xb8", "cut" + r + r, "cut" + r + r},
      {"overlong\xc0\xaf", "overlong" + r + r, "overlong" + r + r},
      {"surrogate\xed\xa0\x80", "surrogate" + r + r + r, "surrogate" + r + r + r},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(shown_text(c.raw), c.one_line);
    EXPECT_EQ(shown_text(c.raw, LineBreaks::kKept), c.kept);
  }
}

}  // namespace
}  // namespace quelvor
