#include "cli/texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/printers.h"

namespace quelvor::cli {
namespace {

TEST(CliTexts, Utf8AndCodePage936) {
  struct Case {
    const char* name;
    std::string utf8;
    Text cp936;
    bool holds;  // the code page 936 form gives the UTF-8 back
  };
  const std::vector<Case> cases = {
      {"ASCII", "http://site.test/books/896.html", "http://site.test/books/896.html", true},
      {"Chinese", "青山夜雨录", "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC", true},
      {"full-width punctuation", "信息：", "\xD0\xC5\xCF\xA2\xA3\xBA", true},
      {"a character code page 936 lacks", "a한b", "a?b", false},
      {"beyond the basic plane: one default character a code unit", "x😀",
       "x?"
       "?",
       false},
      {"malformed UTF-8", "a\xFF\xC3(b",
       "a?"
       "?(b",
       false},
      {"a surrogate written in UTF-8", "\xED\xA0\x80",
       "?"
       "??",
       false},
      {"a NUL ends the text", std::string("ab\0cd", 5), "ab", false},
      {"empty", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cp936_from_utf8(c.utf8), c.cp936);
    EXPECT_EQ(cp936_holds(c.utf8), c.holds);
    if (c.holds) {
      EXPECT_EQ(utf8_from_cp936(c.cp936), c.utf8);
    }
  }
  // A lead byte with no second byte is no character.
  EXPECT_EQ(utf8_from_cp936("a\xC7\xE0\xC7"), "a青?");
}

TEST(CliTexts, FitColumnsCutsBetweenCharacters) {
  const Text line = "\xC7\xE0\xC9\xBD    1/2";  // 青山    1/2
  const std::vector<std::pair<int, Text>> cases = {
      {100, line},
      {11, line},
      {10, "\xC7\xE0\xC9\xBD    1/"},
      {4, "\xC7\xE0\xC9\xBD"},
      {3, "\xC7\xE0"},  // not half of 山
      {1, ""},
      {0, ""},
      {-1, ""},
  };
  for (const auto& [columns, fitted] : cases) {
    SCOPED_TRACE(columns);
    EXPECT_EQ(Text(fit_columns(line, columns)), fitted);
  }
  // A lead byte with nothing after it takes one column.
  EXPECT_EQ(Text(fit_columns("ab\xC7", 3)), Text("ab\xC7"));
}

TEST(CliTexts, ShownFolder) {
  const std::vector<std::pair<Text, std::string>> cases = {
      {"/home/reader\\\xC7\xE0\xC9\xBD\\", "/home/reader/青山"},
      // An empty title: the folder itself.
      {"/home/reader\\\\", "/home/reader"},
      {"/\\x\\", "/x"},
      {"\\", "/"},
      {"books\\x\\", "books/x"},
      // 乗 is 81 5C in code page 936: its second byte is no separator.
      {"/b\\\x81\x5C\\", "/b/乗"},
  };
  for (const auto& [save_folder, shown] : cases) {
    SCOPED_TRACE(shown);
    EXPECT_EQ(shown_folder(save_folder), shown);
  }
  EXPECT_EQ(folder_name("/home/reader/青山"), "青山");
  EXPECT_EQ(folder_name("/"), "");
}

}  // namespace
}  // namespace quelvor::cli
