/*
 * Tests conversion between code page bytes and little-endian UTF-16 bytes in both directions.
 * ansi_to_utf16 appends a zero terminator unit unless its second argument is true. utf16_to_ansi
 * stops at the first zero unit, drops an odd last byte, and writes '?' for units with no form in
 * the code page. A final test converts every valid character and back in one text.
 */
#include "text/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(AnsiToUtf16, Conversions) {
  using namespace std::string_view_literals;
  // got is computed while the array is built, so every conversion runs before the first check.
  struct Case {
    const char* name;
    ByteSet got;
    ByteSet want;
  };
  // Expected bytes put the low byte first, so 'G' (0x47) becomes 0x47, 0; passing true drops the
  // trailing 0, 0 terminator unit.
  const Case cases[] = {
      {"empty text", ansi_to_utf16(""), {}},
      {"empty text without terminator", ansi_to_utf16("", true), {}},
      {"ASCII", ansi_to_utf16("GET"), {0x47, 0, 0x45, 0, 0x54, 0, 0, 0}},
      {"ASCII without terminator", ansi_to_utf16("GET", true), {0x47, 0, 0x45, 0, 0x54, 0}},
      {"two-byte characters",
       ansi_to_utf16("#\xD2\xFD\xBA\xC5"),
       {0x23, 0, 0x15, 0x5F, 0xF7, 0x53, 0, 0}},
      {"one-byte codes 0x80 and 0xFF", ansi_to_utf16("\x80\xFF", true), {0xAC, 0x20, 0xF5, 0xF8}},
      // Invalid sequences become '?' and leave the terminator in place.
      {"lone lead byte at the end", ansi_to_utf16("A\x81"), {0x41, 0, 0x3F, 0, 0, 0}},
      // A view cut out of a longer buffer is converted to its own end, not to the next zero byte.
      {"view not followed by a zero byte",
       ansi_to_utf16(TextView::up_to_zero("AB\xD2\xFD"sv.substr(0, 3))),
       {0x41, 0, 0x42, 0, 0x3F, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Names the failing case in the report, since all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(Utf16ToAnsi, Conversions) {
  struct Case {
    const char* name;
    ByteSet bytes;
    const char* want;
  };
  // A single byte makes no whole unit, so it converts to empty text, like an empty input.
  const Case cases[] = {
      {"without terminator", {0x47, 0, 0x45, 0, 0x54, 0}, "GET"},
      {"with terminator", {0x47, 0, 0x45, 0, 0x54, 0, 0, 0}, "GET"},
      {"ends at the first NUL unit", {0x41, 0, 0, 0, 0x42, 0}, "A"},
      {"NUL unit first", {0, 0, 0x41, 0}, ""},
      {"odd last byte ignored", {0x41, 0, 0x42, 0, 0x43}, "AB"},
      {"one byte only", {0x41}, ""},
      {"empty", {}, ""},
      {"two-byte characters", {0x15, 0x5F, 0xF7, 0x53}, "\xD2\xFD\xBA\xC5"},
      {"no form in the code page", {0x41, 0, 0x00, 0xAC, 0x3D, 0xD8, 0x00, 0xDE}, "A???"},
      {"base and nonspacing mark composed",
       {0x61, 0, 0x01, 0x03, 0x62, 0},
       "\xA8\xA2"
       "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_to_ansi(c.bytes), Text(c.want));
  }
}

// Every valid character of the code page, in one text, comes back unchanged.
TEST(CodePageConversion, EveryValidCharacterRoundTrips) {
  std::string all;
  // Starts at 0x01 because a zero byte would end the text when it is built from c_str below.
  for (int b = 0x01; b <= 0x80; ++b) all += static_cast<char>(b);
  all += '\xFF';
  // Two-byte characters: each lead 0x81 to 0xFE with each trail 0x40 to 0xFE except 0x7F, giving
  // 190 trails per lead.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      all += static_cast<char>(lead);
      all += static_cast<char>(trail);
    }
  }
  const Text text(all.c_str());
  const ByteSet wide = ansi_to_utf16(text);
  ASSERT_EQ(wide.size() % 2, 0U);
  // 128 one-byte codes plus 0xFF make 129, 126 leads × 190 trails make 23940, and the terminator
  // adds 1: 24070 units, 48140 bytes, assuming one UTF-16 unit per character.
  EXPECT_EQ(wide.size(), 2 * (129 + 126 * 190 + 1U));
  EXPECT_TRUE(utf16_to_ansi(wide) == text);
  // The form without a terminator must round-trip too, since utf16_to_ansi also ends at the
  // buffer's end.
  EXPECT_TRUE(utf16_to_ansi(ansi_to_utf16(text, true)) == text);

  // Short texts mixing one- and two-byte characters, checked in both terminator forms.
  for (const char* mixed : {"GET /book/896.html", "#\xD2\xFD\xBA\xC5 a\xA1\xA1z", "\xD6\xD0"}) {
    SCOPED_TRACE(mixed);
    EXPECT_EQ(utf16_to_ansi(ansi_to_utf16(mixed)), Text(mixed));
    EXPECT_EQ(utf16_to_ansi(ansi_to_utf16(mixed, true)), Text(mixed));
  }
}

}  // namespace
}  // namespace quelvor
