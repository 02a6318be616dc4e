/*
 * Tests TextArray, a list read by 1-based index that throws std::out_of_range outside 1 to count,
 * and split_text, whose cases fix how empty items, a trailing delimiter, an item limit and
 * two-byte characters are handled.
 */
#include "core/text_array.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(TextArrayValue, AppendsCopiesInOrder) {
  TextArray a;
  EXPECT_EQ(array_count(a), 0);
  Text source = "one";
  array_append(a, source);
  array_append(a, "");
  array_append(a, "\xD6\xD0");
  // Changing source after the append leaves item 1 as "one", so array_append stores its own copy.
  source = "changed";
  EXPECT_EQ(array_count(a), 3);
  EXPECT_EQ(array_item(a, 1), Text("one"));
  EXPECT_EQ(array_item(a, 2), Text(""));
  EXPECT_EQ(array_item(a, 3), Text("\xD6\xD0"));
  EXPECT_THROW(array_item(a, 0), std::out_of_range);
  EXPECT_THROW(array_item(a, 4), std::out_of_range);
}

TEST(SplitText, ItemsAndLimits) {
  struct Case {
    const char* t;
    const char* delimiter;
    std::optional<int> max_items;
    TextArray want;
  };
  // A trailing delimiter adds no empty item while a leading one does, so ";" alone gives one empty
  // item; a max_items of 0 or below gives none.
  const Case cases[] = {
      {"a;;b", ";", {}, {"a", "", "b"}},
      {"a;b;", ";", {}, {"a", "b"}},
      {";a", ";", {}, {"", "a"}},
      {";", ";", {}, {""}},
      {"", ";", {}, {}},
      {"a;b;c", ";", 2, {"a", "b"}},
      {"a;b;c", ";", 0, {}},
      {"a;b;c", ";", -1, {}},
      {"abc", ";", 1, {"abc"}},
      {"a; b; c", "; ", {}, {"a", "b", "c"}},
      {"a;b", "", {}, {"a;b"}},
      {"aXbxc", "x", {}, {"aXb", "c"}},  // always case-sensitive
      // The delimiter is found at character starts only; a dangling first byte stays.
      {"\x81;x;\xD6", ";", {}, {"\x81;x", "\xD6"}},
      {"a;\xD6\xD0;", ";", {}, {"a", "\xD6\xD0"}},
      {"\xD6\xD0\xD6\xD0", "\xD0\xD6", {}, {"\xD6\xD0\xD6\xD0"}},
      {"\x81;;x", ";;", {}, {"\x81;;x"}},
      {"\x81;;;x", ";;", {}, {"\x81;", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(split_text(c.t, c.delimiter, c.max_items), c.want);
  }
  // With no delimiter or limit given, split_text splits at commas.
  EXPECT_EQ(split_text("a,b"), (TextArray{"a", "b"}));
}

}  // namespace
}  // namespace quelvor
