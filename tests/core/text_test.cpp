#include "core/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/printers.h"

namespace quelvor {
namespace {

// Code page 936 characters used below. Some have a second byte below 0x80, which is the case
// where a byte search alone would match inside a character.
constexpr const char* kZhong = "\xD6\xD0";      // a two-byte character
constexpr const char* kWen = "\xCE\xC4";        // another
constexpr const char* kLowA = "\x81\x41";       // second byte is "A"
constexpr const char* kLowDash = "\x81\x2D";    // not a valid pair, but a lead still takes it
constexpr const char* kFullSpace = "\xA1\xA1";  // the full-width space

TEST(TextValue, NeverHoldsAZeroByte) {
  const std::string with_zero("ab\0cd", 5);
  EXPECT_EQ(Text::up_to_zero(with_zero).bytes(), "ab");
  EXPECT_EQ(Text::up_to_zero(std::string(with_zero)).bytes(), "ab");
  EXPECT_EQ(TextView::up_to_zero(with_zero).bytes(), "ab");
  EXPECT_TRUE(Text::up_to_zero(std::string("\0x", 2)).empty());
  EXPECT_TRUE(TextView(static_cast<const char*>(nullptr)).empty());
  EXPECT_EQ(Text("abc").c_str()[3], '\0');
}

TEST(Cutting, CountsBytesAndClips) {
  struct Case {
    const char* name;
    Text got;
    const char* want;
  };
  const Case cases[] = {
      {"left beyond length", text_left("abc", 5), "abc"},
      {"left 0", text_left("abc", 0), ""},
      {"left negative", text_left("abc", -1), ""},
      {"left of empty", text_left("", 3), ""},
      {"right 2", text_right("abc", 2), "bc"},
      {"right beyond length", text_right("abc", 9), "abc"},
      {"right negative", text_right("abc", -2), ""},
      {"mid 3,2", text_mid("abcdef", 3, 2), "cd"},
      {"mid runs past end", text_mid("abcdef", 5, 10), "ef"},
      {"mid start 0 is not moved to 1", text_mid("abcdef", 0, 3), ""},
      {"mid start negative", text_mid("abcdef", -2, 9), ""},
      {"mid start past end", text_mid("abcdef", 7, 1), ""},
      {"mid n 0", text_mid("abcdef", 2, 0), ""},
      // Cutting by count ignores characters and may split one.
      {"left splits a character", text_left(concat_texts("a", kZhong), 2), "a\xD6"},
      {"right splits a character", text_right(concat_texts(kZhong, "b"), 2),
       "\xD0"
       "b"},
      {"mid splits a character", text_mid(concat_texts(kZhong, kWen), 2, 2), "\xD0\xCE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, Text(c.want));
  }
  EXPECT_EQ(text_length(""), 0);
  EXPECT_EQ(text_length(TextView(static_cast<const char*>(nullptr))), 0);
  EXPECT_EQ(text_length(kZhong), 2);
}

TEST(Joining, ConcatenatesAndCompares) {
  EXPECT_EQ(concat_texts("a"), Text("a"));
  EXPECT_EQ(concat_texts("a", "", Text("bc"), TextView(static_cast<const char*>(nullptr)), "d"),
            Text("abcd"));
  EXPECT_TRUE(text_equal("", TextView(static_cast<const char*>(nullptr))));
  EXPECT_TRUE(text_equal(kZhong, Text(kZhong)));
  EXPECT_FALSE(text_equal("abc", "ABC"));
  EXPECT_FALSE(text_equal("abc", "ab"));
}

TEST(FindText, PositionsAndStart) {
  struct Case {
    const char* t;
    const char* what;
    int start;
    bool ignore_case;
    int want;
  };
  const Case cases[] = {
      {"aXbX", "X", 3, false, 4},
      {"aXbX", "X", 0, false, 2},
      {"aXbX", "X", -7, false, 2},
      {"aXbX", "X", 1, false, 2},
      {"aXbX", "X", 5, false, -1},
      {"aXbX", "X", 4, false, 4},
      {"abc", "", 2, false, 1},  // an empty `what` is found at 1, not at `start`
      {"abc", "", 3, false, 1},
      {"abc", "", 4, false, -1},
      {"", "", 1, false, -1},
      {"", "a", 1, false, -1},
      {"abc", "abcd", 1, false, -1},
      {"abcabc", "bc", 1, false, 2},
      {"Content-Type: text/html", "content-type:", 1, true, 1},
      {"Content-Type: text/html", "content-type:", 1, false, -1},
      {"x-CONTENT-type:", "Content-Type:", 1, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.t) + " / " + c.what + " from " + std::to_string(c.start));
    EXPECT_EQ(find_text(c.t, c.what, c.start, c.ignore_case), c.want);
  }
}

TEST(FindText, NeverMatchesInsideACharacter) {
  struct Case {
    const char* name;
    Text t;
    const char* what;
    int start;
    int want;
  };
  const Case cases[] = {
      {"second byte equals the marker", concat_texts(kLowA, "B"), "A", 1, -1},
      {"found after the character", concat_texts(kLowA, "A"), "A", 1, 3},
      {"marker spans two characters", concat_texts(kZhong, kWen), "\xD0\xCE", 1, -1},
      {"marker is a whole character", concat_texts("x", kZhong, kWen), kWen, 1, 4},
      {"many misses then a hit", concat_texts(kLowA, kLowA, kLowA, "A"), "A", 1, 7},
      {"a dash inside a character", concat_texts(kLowDash, "1-2."), "-", 1, 4},
      // A start inside a character begins a new walk there.
      {"start on a second byte", concat_texts(kLowA, "B"), "A", 2, 2},
      {"start on a second byte, high", concat_texts("a", kZhong, kWen), "\xD0\xCE", 3, 3},
      // Case folding applies to every byte compared, second bytes included.
      {"folding a second byte", concat_texts("\x81\x61"),
       "\x81"
       "A",
       1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_text(c.t, c.what, c.start, false), c.want);
  }
  EXPECT_EQ(find_text("\x81\x61",
                      "\x81"
                      "A",
                      1, true),
            1);
  // After a two-byte character whose second byte is high, the walk stays in step over a long
  // run of such characters.
  std::string run;
  for (int i = 0; i < 1000; ++i) run += kZhong;
  EXPECT_EQ(find_text(Text::up_to_zero(run + "\xD0\xD6"), "\xD0\xD6", 1, false), 2001);
  EXPECT_EQ(find_text(Text::up_to_zero(run + "x" + kWen), kWen, 1, false), 2002);
  // Frequent near-misses switch to the worst-case linear search; its hits are checked alike.
  const Text dense = Text::up_to_zero(std::string(100, 'a') +
                                      "\x81"
                                      "abab");
  EXPECT_EQ(find_text(dense, "ab", 1, false), 104);
  EXPECT_EQ(find_text(dense, "AB", 50, true), 104);
  EXPECT_EQ(find_text("aXbX", "x", 3, true), 4);
}

TEST(FindText, StopsAtADanglingFirstByte) {
  EXPECT_EQ(find_text("ab\xD6", "\xD6", 1, false), -1);
  EXPECT_EQ(find_text("ab\xD6", "b\xD6", 1, false), 2);  // bytes compared, not characters
  EXPECT_EQ(find_text(concat_texts(kWen, "\xD6"), "\xD6", 1, false), -1);
  // A one-byte `what` equal to a first byte matches that byte of a whole character.
  EXPECT_EQ(find_text(concat_texts(kZhong, "\xD6"), "\xD6", 1, false), 1);
  // Here the last byte is the second byte of a character, not a dangling first byte.
  EXPECT_EQ(find_text(concat_texts("a", kZhong), "\xD0", 1, false), -1);
}

TEST(ReplaceSubtext, CountsStartAndCase) {
  struct Case {
    const char* name;
    Text got;
    const char* want;
  };
  const Case cases[] = {
      {"count 2", replace_subtext("aaa", "a", "b", 1, 2, true), "bba"},
      {"count 0", replace_subtext("aaa", "a", "b", 1, 0, true), "aaa"},
      {"negative count is all", replace_subtext("aaa", "a", "b", 1, -3, true), "bbb"},
      {"all", replace_subtext("aaa", "a", "b", 1, kAllOccurrences, true), "bbb"},
      {"insensitive, omitted replacement", replace_subtext("xAx", "a", "", 1, -1, false), "xx"},
      {"sensitive keeps other case", replace_subtext("xAx", "a", "", 1, -1, true), "xAx"},
      {"replacement not scanned again", replace_subtext("abab", "ab", "abab", 1, -1, true),
       "abababab"},
      {"start copies bytes in front", replace_subtext("abcabc", "a", "-", 2, -1, true), "abc-bc"},
      {"start below 1", replace_subtext("abc", "a", "-", -4, -1, true), "-bc"},
      {"start past end", replace_subtext("abc", "a", "-", 4, -1, true), "abc"},
      {"empty what", replace_subtext("abc", "", "-", 1, -1, true), "abc"},
      {"empty text", replace_subtext("", "a", "-", 1, -1, true), ""},
      {"longer replacement", replace_subtext("a.b.c", ".", "::", 1, -1, true), "a::b::c"},
      {"what longer than text", replace_subtext("ab", "abc", "-", 1, -1, true), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, Text(c.want));
  }
}

TEST(ReplaceSubtext, WalksCharacters) {
  // The "A" inside the character stays; the one after it is replaced.
  EXPECT_EQ(replace_subtext(concat_texts(kLowA, "A"), "A", "b", 1, -1, true),
            concat_texts(kLowA, "b"));
  EXPECT_EQ(replace_subtext(concat_texts(kZhong, kWen), "\xD0\xCE", "-", 1, -1, true),
            concat_texts(kZhong, kWen));
  EXPECT_EQ(replace_subtext(concat_texts(kZhong, "x", kZhong), kZhong, kWen, 1, -1, true),
            concat_texts(kWen, "x", kWen));
  // The scan goes on right after a match, even when the match ended inside a character.
  EXPECT_EQ(replace_subtext("\x81\x81x", "\x81", "-", 1, -1, true), Text("--x"));
  // A one-byte `what` takes the scan to the last byte: a dangling first byte there ends it and
  // is dropped. A longer `what` leaves it in the unscanned rest.
  EXPECT_EQ(replace_subtext("ab\xD6", "a", "x", 1, -1, true), Text("xb"));
  EXPECT_EQ(replace_subtext("ab\xD6", "ab", "x", 1, -1, true), Text("x\xD6"));
  // When replacing has stopped, the rest is copied as it is.
  EXPECT_EQ(replace_subtext("ab\xD6", "a", "x", 1, 1, true), Text("xb\xD6"));
  // The dangling first byte is still compared before it ends the scan.
  EXPECT_EQ(replace_subtext("a\xD6", "\xD6", "X", 1, -1, true), Text("aX"));
  EXPECT_EQ(replace_subtext("AbAb", "a", "-", 2, -1, false), Text("Ab-b"));
}

TEST(Spaces, OnlyAsciiAndFullWidthSpaces) {
  struct Case {
    const char* name;
    Text got;
    Text want;
  };
  const Case cases[] = {
      {"trim full-width and ASCII, keep tab", trim_spaces(concat_texts(kFullSpace, " a b\t")),
       "a b\t"},
      {"trim both ends", trim_spaces(concat_texts("  ", kZhong, " ", kFullSpace, " ")),
       concat_texts(kZhong)},
      {"trim only spaces", trim_spaces(concat_texts(" ", kFullSpace)), ""},
      {"trim keeps inner spaces", trim_spaces(concat_texts("a", kFullSpace, "b")),
       concat_texts("a", kFullSpace, "b")},
      {"trim drops a dangling first byte", trim_spaces(" a \xD6"), "a"},
      // 0xA1 0xA1 inside the walk only: here "\xA1" is the second byte of a character.
      {"spaces only at character starts", trim_spaces("\xA1\xA1\x81\xA1\xA1\xA1"), "\x81\xA1"},
      {"a space byte as a second byte", trim_spaces("\x81\xA1\xA1 "), "\x81\xA1\xA1 "},
      {"remove keeps control characters",
       remove_all_spaces(concat_texts(" a\tb", kFullSpace, "c\r\n ")), "a\tbc\r\n"},
      {"remove drops a dangling first byte", remove_all_spaces("a b\xA1"), "ab"},
      {"remove walks characters", remove_all_spaces("\x81\xA1\xA1\xA1 x"), "\x81\xA1x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(ToInt, ReadsTextsLikeTheSystem) {
  struct Case {
    Text text;
    int want;
  };
  const Case cases[] = {
      {" -42abc", -42},
      {"+7", 7},
      {"0x1A", 0},
      {"3.9", 3},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"\t\n\v\f\r 12", 12},
      {"\xA3\xB1\xA3\xB2\xA3\xB3", 123},  // full-width digits
      {"\xA1\xA1\xA3\xAD\xA3\xB5", -5},   // full-width space and minus
      {concat_texts(kZhong, "5"), 0},     // other characters end the number
      {"4294967297", 1},                  // wraps in 32 bits
      {"2147483648", INT_MIN},
      {"-2147483648", INT_MIN},
      {"0-122", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text.bytes()));
    EXPECT_EQ(to_int(c.text), c.want);
  }
  EXPECT_EQ(to_int(-17), -17);
  EXPECT_EQ(to_int(3.9), 3);
  EXPECT_EQ(to_int(-3.9), -3);
}

TEST(Numbers, WritingAndTruncating) {
  EXPECT_EQ(to_text(35.0 + 1.0), Text("36"));
  EXPECT_EQ(to_text(0.0), Text("0"));
  EXPECT_EQ(to_text(3.0), Text("3"));
  EXPECT_EQ(to_text(0.5), Text("0.5"));
  EXPECT_EQ(to_text(2147483648.0), Text("2147483648"));
  EXPECT_EQ(to_text(-4.0), Text("-4"));
  EXPECT_EQ(to_text(1.0 / 3.0), Text("0.3333333333333"));
  EXPECT_EQ(to_text(-7), Text("-7"));
  EXPECT_EQ(to_text(INT_MIN), Text("-2147483648"));

  EXPECT_EQ(truncate_to_int(-0.5), 0);
  EXPECT_EQ(truncate_to_int(2.999), 2);
  EXPECT_EQ(truncate_to_int(-2.9), -2);
  EXPECT_EQ(truncate_to_int(2147483648.0), INT_MIN);  // the low 32 bits
  EXPECT_EQ(truncate_to_int(4294967297.0), 1);
  EXPECT_EQ(truncate_to_int(1e300), 0);
  EXPECT_EQ(truncate_to_int(-1e300), 0);
  EXPECT_EQ(truncate_to_int(std::numeric_limits<double>::quiet_NaN()), 0);
  // A length of 1, halved, minus one: the quotient is truncated only after the subtraction.
  EXPECT_EQ(truncate_to_int(1.0 / 2.0 - 1.0), 0);

  EXPECT_EQ(bit_or(1, 2), 3);
  EXPECT_EQ(bit_or(1, 2, 4, 0x100), 0x107);
  EXPECT_EQ(bit_or(INT_MIN, 1), INT_MIN | 1);
}

TEST(CompareText, CaseSensitivityAndOrder) {
  EXPECT_EQ(compare_text("LOCATION: ", "Location: ", false), 0);
  EXPECT_NE(compare_text("LOCATION: ", "Location: ", true), 0);
  EXPECT_EQ(compare_text("", TextView(static_cast<const char*>(nullptr)), true), 0);
  EXPECT_LT(compare_text("abc", "abd", true), 0);
  EXPECT_GT(compare_text("abd", "abc", true), 0);
  EXPECT_LT(compare_text("ab", "abc", true), 0);
  EXPECT_GT(compare_text("b", "A", false), 0);
  // Full-width small letters take their capitals' place when case does not matter.
  EXPECT_EQ(compare_text("\xA3\xE1\xA3\xFA", "\xA3\xC1\xA3\xDA", false), 0);
  EXPECT_NE(compare_text("\xA3\xE1", "\xA3\xC1", true), 0);
  // A second byte is never folded on its own: 0x81 0x61 is not 0x81 0x41.
  EXPECT_NE(compare_text("\x81\x61", "\x81\x41", false), 0);
  // Two-byte characters sort after ASCII.
  EXPECT_GT(compare_text(kZhong, "z", true), 0);
}

}  // namespace
}  // namespace quelvor
