#include "text/markers.h"

#include <gtest/gtest.h>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(TextBetween, Markers) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    int start;
    bool ignore_case;
    const char* want;
  };
  const char* q = kQuotePlaceholder;
  const Case cases[] = {
      {"books/896.html", "books/", ".html", 0, false, "896"},
      {"books/896.html", "s", ".", 0, false, "/896"},
      {"books/896.html", "o", "o", 0, false, ""},  // the second "o" follows at once
      {"a \"quoted\" text \"b\"", q, q, 0, false, "quoted"},
      {"var datas=(\"http://x/1.mp3&y", "var datas=(#\xD2\xFD\xBA\xC5", "&", 0, false,
       "http://x/1.mp3"},
      {"var datas=(\"&y", "var datas=(#\xD2\xFD\xBA\xC5", "&", 0, false, ""},
      {"abc]def", "", "]", 0, false, "abc"},  // an empty left marker is found at byte 1
      {"abc]def", "", "]", 3, false, "abc"},  // whatever the start
      {"abc]def", "", "]", 9, false, ""},     // unless the start lies beyond the end
      {"abc]def", "a", "", 0, false, ""},
      {"]x[", "[", "]", 0, false, ""},  // the right marker only in front of the left one
      {"[a [b]", "[", "]", 0, false, "a [b"},
      {"<x>1</x><x>2</x>", "<x>", "</x>", 5, false, "2"},
      {"<TITLE>Book,", "<title>", ",", 0, true, "Book"},
      {"<TITLE>Book,", "<title>", ",", 0, false, ""},
      {"", "a", "b", 0, false, ""},
      // A marker byte that is the second byte of a character does not match there.
      {"\x81[x[y]", "[", "]", 0, false, "y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(text_between(c.text, c.left, c.right, c.start, c.ignore_case), Text(c.want));
  }
}

TEST(TextBetween, OnlyTheFirstLeftMarkerCounts) {
  // The right marker does not follow the first left marker, so a later pair is not used.
  EXPECT_EQ(text_between("L..L..R", "L", "R"), Text("..L.."));
  EXPECT_EQ(text_between("xL..yL..R", "L", "y"), Text(".."));
  EXPECT_EQ(text_between("L1 L2R", "L", "R"), Text("1 L2"));
  EXPECT_EQ(text_between("R L.", "L", "R"), Text(""));
}

TEST(TextBefore, Markers) {
  struct Case {
    const char* text;
    const char* marker;
    int start;
    bool ignore_case;
    const char* want;
  };
  const Case cases[] = {
      {"books/896.html", "/", 3, false, "books"},
      {"books/896.html", ".", 8, false, "books/896"},  // always from byte 1
      {"books/896.html", "/", 0, false, "books"},
      {"books/896.html", "/", -4, false, "books"},
      {"books/896.html", "", 1, false, ""},
      {"books/896.html", "b", 1, false, ""},
      {"books/896.html", "?", 1, false, ""},
      {"books/896.html", "/", 7, false, ""},
      {"a.HTML", ".html", 0, true, "a"},
      {"\x81.x.", ".", 0, false, "\x81.x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.marker);
    EXPECT_EQ(text_before(c.text, c.marker, c.start, c.ignore_case), Text(c.want));
  }
}

}  // namespace
}  // namespace quelvor
