/*
 * Tests the text-list helpers. cookie_name takes the text in front of the first '=', trimmed of
 * spaces. has_cookie_name and find_item are exact-case scans, and find_item gives a 1-based
 * position or -1. split_characters breaks text into one- or two-byte characters, with CR LF as one
 * item. dedupe_items keeps only the first of repeated items.
 */
#include "text/lists.h"

#include <gtest/gtest.h>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(CookieName, NameInFrontOfTheFirstEquals) {
  struct Case {
    const char* item;
    const char* want;
  };
  // The two-byte sequence \xA1\xA1 is trimmed like a space; an item without '=' is its own name.
  const Case cases[] = {
      {"SID=abc", "SID"}, {" SID =abc", "SID"}, {"\xA1\xA1SID\xA1\xA1=abc", "SID"},
      {"flag", "flag"},   {"=x", ""},           {"", ""},
      {"a=b=c", "a"},     {"\tSID=1", "\tSID"},  // tabs are not spaces
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    EXPECT_EQ(cookie_name(c.item), Text(c.want));
  }
}

TEST(ListLookups, LinearScans) {
  EXPECT_FALSE(has_cookie_name({}, "a"));
  EXPECT_TRUE(has_cookie_name({"x=0", "a=1"}, "a"));
  EXPECT_TRUE(has_cookie_name({"a"}, "a"));
  EXPECT_FALSE(has_cookie_name({"A=1"}, "a"));
  EXPECT_TRUE(has_cookie_name({"=1"}, ""));

  // Positions count from 1, so the first "x" gives 1 and an absent item gives -1; an empty item
  // can be found.
  EXPECT_EQ(find_item({}, "x"), -1);
  EXPECT_EQ(find_item({"x", "y", "x"}, "x"), 1);
  EXPECT_EQ(find_item({"x", "y", "x"}, "y"), 2);
  EXPECT_EQ(find_item({"x", ""}, ""), 2);
  EXPECT_EQ(find_item({"x"}, "X"), -1);
}

TEST(SplitCharacters, WidthRules) {
  struct Case {
    const char* text;
    TextArray want;
  };
  const Case cases[] = {
      {"ab\r\nc", {"a", "b", "\r\n", "c"}},
      {"\xD2\xFD"
       "A",
       {"\xD2\xFD", "A"}},
      {"\xD2", {"\xD2"}},  // a lead byte at the end stands alone
      {"\x80"
       "A",
       {"\x80", "A"}},  // 0x80 is a one-byte character here
      {"\x81"
       "A",
       {"\x81"
        "A"}},  // any second byte goes with a lead byte
      {"\r\r\n\n", {"\r", "\r\n", "\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TextArray items;
    // The return value is the number of items written, checked against the expected array's count.
    EXPECT_EQ(split_characters(c.text, items), c.want.count());
    EXPECT_EQ(items, c.want);
  }
  // Existing items are replaced, not appended to, so empty text leaves the array empty.
  TextArray items{"old", "items"};
  EXPECT_EQ(split_characters("", items), 0);
  EXPECT_EQ(array_count(items), 0);
}

TEST(DedupeItems, FirstOccurrenceWins) {
  struct Case {
    const char* text;
    const char* delimiter;
    bool by_delimiter;
    const char* want;
  };
  // With by_delimiter false, the text is split into characters and the kept ones are joined with
  // the delimiter. Empty items count as items, so only the first empty one is kept.
  const Case cases[] = {
      {"x;y;x", ";", true, "x;y"},
      {"x;;y;", ";", true, "x;;y"},
      {"x;;y;;", ";", true, "x;;y"},
      {"a=1; b=2; a=1", "; ", true, "a=1; b=2"},
      {"", ";", true, ""},
      {"x;y", "", true, "x;y"},  // an empty delimiter: the whole text is one item
      {"aabcb", ",", false, "a,b,c"},
      {"aabcb", "", false, "abc"},
      {"\xD6\xD0"
       "a\xD6\xD0",
       "", false,
       "\xD6\xD0"
       "a"},
      {"", ",", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(dedupe_items(c.text, c.delimiter, c.by_delimiter), Text(c.want));
  }
}

}  // namespace
}  // namespace quelvor
