/*
 * Checks the platform's MultiByteToWideChar and WideCharToMultiByte for code page 936 against
 * Windows' tables, read from the file named by QUELVOR_CP936_FIXTURE. decode and encode wrap the
 * usual two calls: the first asks for the size with no buffer, the second converts into a buffer
 * of that size. Tests run from the tables themselves, through every single code in both
 * directions, to long and randomly mixed strings where state carried between characters would
 * show. They end with the composite check, default characters, returned sizes and failure results.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "support/cp936_tables.h"

namespace quelvor::platform {
namespace {

using Cp936Tables = quelvor::testing::Cp936Tables;
// The table value for a code or unit that has no mapping.
constexpr int kNone = Cp936Tables::kNone;

// Windows' tables for code page 936, read once from the fixture.
const Cp936Tables& tables() {
  static const Cp936Tables loaded = quelvor::testing::read_cp936_tables(QUELVOR_CP936_FIXTURE);
  return loaded;
}

// The lead byte range of two-byte codes; a lead byte alone decodes to "?".
bool is_lead(int byte) {
  return byte >= 0x81 && byte <= 0xFE;
}
// Surrogates are left out wherever single code points are encoded.
bool is_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

std::string code_bytes(int code) {
  std::string bytes;
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  return bytes;
}

// A size of 0, which is what failure or empty input returns, yields an empty string without a
// second call. A second call that writes a different count returns "<failed>".
std::u16string decode(const std::string& bytes) {
  const int length = static_cast<int>(bytes.size());
  const int n = MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, nullptr, 0);
  std::u16string units(static_cast<std::size_t>(n), u'\0');
  if (n > 0 && MultiByteToWideChar(kCodePage936, 0, bytes.data(), length, units.data(), n) != n) {
    return u"<failed>";
  }
  return units;
}

struct Encoded {
  std::string bytes;
  bool used_default = false;
};

// used_default is set only by the second call, so it stays false when the size call returns 0.
Encoded encode(const std::u16string& units, unsigned long flags = 0,
               const char* default_char = nullptr) {
  const int length = static_cast<int>(units.size());
  Encoded out;
  const int m = WideCharToMultiByte(kCodePage936, flags, units.data(), length, nullptr, 0,
                                    default_char, nullptr);
  out.bytes.assign(static_cast<std::size_t>(m), '\0');
  if (m > 0 && WideCharToMultiByte(kCodePage936, flags, units.data(), length, out.bytes.data(), m,
                                   default_char, &out.used_default) != m) {
    out.bytes = "<failed>";
  }
  return out;
}

TEST(Cp936Fixture, HoldsTheWholeTable) {
  const Cp936Tables& t = tables();
  int round_trips = 0, encodable = 0;
  // The totals pin the fixture's contents, so a truncated or altered file fails here before the
  // tests that rely on it.
  for (int code = 0; code < 0x10000; ++code)
    round_trips += t.decode[static_cast<std::size_t>(code)] != kNone;
  for (int unit = 0; unit < 0x10000; ++unit)
    encodable += t.encode[static_cast<std::size_t>(unit)] != kNone;
  EXPECT_EQ(round_trips, 24070);
  EXPECT_EQ(encodable, 24482);
}

// Every code of one byte and every lead byte with every second byte, one call each.
TEST(MultiByteToWideChar936, DecodesEveryCodeAsWindows) {
  const Cp936Tables& t = tables();
  for (int b = 0; b < 0x100; ++b) {
    const std::u16string got = decode(code_bytes(b));
    if (is_lead(b)) {
      EXPECT_EQ(got, u"?") << "lone lead byte " << std::hex << b;
    } else {
      ASSERT_NE(t.decode[static_cast<std::size_t>(b)], kNone) << std::hex << b;
      EXPECT_EQ(got,
                std::u16string(1, static_cast<char16_t>(t.decode[static_cast<std::size_t>(b)])))
          << std::hex << b;
    }
  }
  // Every lead byte is paired with every trail byte, 126 × 256 calls in all. ASSERT stops at the
  // first mismatch rather than reporting thousands.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0; trail < 0x100; ++trail) {
      const int code = lead << 8 | trail;
      std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string got = decode(bytes);
      const int want = t.decode[static_cast<std::size_t>(code)];
      if (want != kNone) {
        ASSERT_EQ(got, std::u16string(1, static_cast<char16_t>(want))) << std::hex << code;
      } else {
        // Not a character: the default character takes its place.
        ASSERT_TRUE(!got.empty() && got.size() <= 2 && got[0] == u'?') << std::hex << code;
      }
    }
  }
}

// Every BMP code point outside the surrogates, one call each, with and without the composite
// check, which has nothing to compose in a single unit.
TEST(WideCharToMultiByte936, EncodesEveryCodePointAsWindows) {
  const Cp936Tables& t = tables();
  for (int unit = 0; unit < 0x10000; ++unit) {
    if (is_surrogate(unit)) continue;
    const int code = t.encode[static_cast<std::size_t>(unit)];
    const std::string want = code == kNone ? "?" : code_bytes(code);
    // Each unit is encoded with and without kCompositeCheck; an unmapped unit must give "?" and
    // report the default as used.
    for (unsigned long flags : {0UL, kCompositeCheck}) {
      const Encoded got = encode(std::u16string(1, static_cast<char16_t>(unit)), flags);
      ASSERT_EQ(got.bytes, want) << std::hex << "U+" << unit << " flags " << flags;
      ASSERT_EQ(got.used_default, code == kNone) << std::hex << "U+" << unit;
    }
  }
}

// The same tables through single calls over long strings, where a converter's state between
// characters would show.
TEST(CodePage936, ConvertsLongStringsAsTheirCharacters) {
  const Cp936Tables& t = tables();
  std::string bytes;
  std::u16string units;
  // Codes are concatenated in order, each written as code_bytes gives it, so the decoded string
  // must be the units in the same order. Encoding those units must give the same bytes back.
  for (int code = 1; code < 0x10000; ++code) {
    const int unit = t.decode[static_cast<std::size_t>(code)];
    if (unit == kNone) continue;
    bytes += code_bytes(code);
    units += static_cast<char16_t>(unit);
  }
  // EXPECT_TRUE on == keeps a failure from printing strings tens of thousands of units long.
  EXPECT_TRUE(decode(bytes) == units);
  EXPECT_TRUE(encode(units).bytes == bytes);

  std::u16string bmp;
  std::string want;
  for (int unit = 1; unit < 0x10000; ++unit) {
    if (is_surrogate(unit)) continue;
    bmp += static_cast<char16_t>(unit);
    const int code = t.encode[static_cast<std::size_t>(unit)];
    want += code == kNone ? "?" : code_bytes(code);
  }
  EXPECT_TRUE(encode(bmp).bytes == want);
}

// ASCII stretches of every length around other characters, two-byte characters whose second
// byte is ASCII among them: a text converts as its pieces do one by one, wherever the
// conversion takes the ASCII apart from the rest.
TEST(CodePage936, AsciiStretchesBetweenOtherCharacters) {
  // The expected result of each round comes from converting each piece alone, so these tests check
  // that the whole text converts as its pieces do, not the tables.
  const std::vector<std::string> pieces = {"\x81\x40", "\xD6\xD0", "\xB0\x7E", "\x80",
                                           "\xFF",     "\x81\x20", "\xA1\xA1"};
  const std::vector<std::u16string> unit_pieces = {u"\u4E2D", u"\u00E9",     u"\u0100",
                                                   u"\uFFE9", u"\U0001F600", u"\u20AC"};
  // The fixed seed makes every round reproducible from the round number printed on failure. Each
  // ASCII run holds 0 to 39 copies of a letter that differs per slot.
  std::mt19937 random(936);
  for (int round = 0; round < 500; ++round) {
    std::string bytes;
    std::u16string bytes_want;
    std::u16string units;
    std::string units_want;
    for (int k = 0; k < 8; ++k) {
      const std::string ascii(random() % 40, static_cast<char>('a' + k));
      const std::string& piece = pieces[random() % pieces.size()];
      bytes += ascii + piece;
      // Building a u16string from the ASCII bytes widens each byte to one unit.
      bytes_want += std::u16string(ascii.begin(), ascii.end()) + decode(piece);
      const std::u16string& unit_piece = unit_pieces[random() % unit_pieces.size()];
      units += std::u16string(ascii.begin(), ascii.end()) + unit_piece;
      units_want += ascii + encode(unit_piece).bytes;
    }
    ASSERT_TRUE(decode(bytes) == bytes_want) << round;
    ASSERT_TRUE(encode(units).bytes == units_want) << round;
  }
}

TEST(WideCharToMultiByte936, CompositeCheck) {
  struct Case {
    const char* name;
    std::u16string units;
    std::string composed;
    std::string separate;
  };
  const Case cases[] = {
      {"a + acute", u"a\u0301", "\xA8\xA2", "a?"},
      {"e + circumflex inside text", u"xe\u0302y", "x\xA8\xBAy", "xe?y"},
      {"best-fit form: A + grave", u"A\u0300", "\xA8\xA4", "A?"},
      {"no form in the code page: A + ring", u"A\u030A", "A?", "A?"},
      {"no precomposed character: x + acute", u"x\u0301", "x?", "x?"},
      {"one pair at a time: u + diaeresis + macron", u"u\u0308\u0304", "\xA8\xB9?", "u??"},
      {"mark first", u"\u0301a", "?a", "?a"},
      {"compatibility ideograph stays", u"\uF92C", "\xFD\x9C", "\xFD\x9C"},
      {"base and mark split by NUL", std::u16string(u"a\0\u0301", 3), std::string("a\0?", 3),
       std::string("a\0?", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With kCompositeCheck a base followed by a mark may be encoded as one code. Without it each
    // unit is encoded alone, so a mark that has no code becomes '?'.
    EXPECT_EQ(encode(c.units, kCompositeCheck).bytes, c.composed);
    EXPECT_EQ(encode(c.units).bytes, c.separate);
  }
}

TEST(WideCharToMultiByte936, DefaultCharacter) {
  struct Case {
    const char* name;
    std::u16string units;
    const char* default_char;
    std::string want;
    bool used;
  };
  const Case cases[] = {
      {"mapped", u"A\u5F15", nullptr, "A\xD2\xFD", false},
      {"unmapped", u"A\u00C5", nullptr, "A?", true},
      {"default-ignorable", u"\u200B\uFEFF\u00AD", nullptr, "?\?-", true},
      {"half-width forms without a form", u"\uFFE5\uFFE9\uFFEA\uFFEB\uFFEC\uFFEE", nullptr,
       "\xA3\xA4?????", true},
      {"surrogate pair, one per unit", u"\U0001F600", nullptr, "??", true},
      {"lone surrogates", std::u16string{0xDC00, u'a', 0xD800}, nullptr, "?a?", true},
      {"one-byte default", u"\u00C5", "*", "*", true},
      {"two-byte default", u"\u00C5b", "\xA1\xF5",
       "\xA1\xF5"
       "b",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Encoded got = encode(c.units, 0, c.default_char);
    EXPECT_EQ(got.bytes, c.want);
    EXPECT_EQ(got.used_default, c.used);
  }
}

TEST(CodePage936, SizesAndFailures) {
  char16_t units[8] = {};
  char bytes[8] = {};
  bool used = true;
  // -1 counts up to and including the terminator, which is converted too.
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", -1, nullptr, 0), 4);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", -1, units, 4), 4);
  EXPECT_EQ(std::u16string(units, 4), std::u16string(u"GET", 4));
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", 3, units, 8), 3);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"\u5F15", -1, nullptr, 0, nullptr, nullptr), 3);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"\u5F15", -1, bytes, 3, nullptr, &used), 3);
  EXPECT_EQ(std::string(bytes, 3), std::string("\xD2\xFD", 3));
  EXPECT_FALSE(used);

  // Failures answer 0: a destination too small, an empty or null source, a negative size, another
  // code page, flags not offered.
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", -1, units, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", 0, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, nullptr, -1, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", -2, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", 3, nullptr, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 0, "GET", 3, units, -1), 0);
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "GET", 3, nullptr, 0), 0);
  EXPECT_EQ(MultiByteToWideChar(kCodePage936, 8, "GET", 3, nullptr, 0), 0);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"\u5F15", 1, bytes, 1, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"GET", 0, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, nullptr, -1, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"GET", 3, nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, kCompositeCheck | 0x10, u"GET", 3, nullptr, 0,
                                nullptr, nullptr),
            0);
  // A default character must be one whole character.
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"\u00C5", 1, nullptr, 0, "", nullptr), 0);
  // A single byte in the lead range, as is_lead defines it, is refused as a default character.
  EXPECT_EQ(WideCharToMultiByte(kCodePage936, 0, u"\u00C5", 1, nullptr, 0, "\xA1", nullptr), 0);
}

}  // namespace
}  // namespace quelvor::platform
