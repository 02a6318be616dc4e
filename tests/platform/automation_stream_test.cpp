/*
 * Checks Adodb.Stream's decoding of bytes in a named character set, and the rules its members
 * keep, through the platform's late-bound calls. Samples of Windows decoding are parsed once from
 * the file named by QUELVOR_CODEPAGE_SAMPLES into one table per code page. read_as writes bytes
 * into a binary stream, rewinds it, switches it to text with the given charset and reads it back.
 * Tests compare that result with the samples or with hand-written pages. The member test drives a
 * single stream through closed, open, binary and text states, each step relying on the state the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"
#include "support/wine.h"

namespace quelvor::platform {
namespace {

// These are the Type values for binary and text and the Mode value read_as opens the stream with,
// as the component takes them.
constexpr std::int32_t kBinary = 1;
constexpr std::int32_t kText = 2;
constexpr std::int32_t kReadWrite = 3;

// Windows' decoding of one code page, sampled by the fixture.
struct CodePageSamples {
  // This is the unit that decoding a code from the undefined list must begin with.
  char16_t default_unit = 0;
  std::vector<std::pair<int, char16_t>> decode;  // code -> unit
  std::vector<int> undefined;                    // codes the code page does not hold
};

// The format has three kinds of section line. "codepage N word U" starts a code page, with N read
// in decimal, the word discarded and U, the default unit, read in hex. "decode C" and "undefined
// C" announce C record lines, C in hex. Each record holds a hex code and, for decode, a hex unit.
// Blank and '#' lines are skipped only between sections, since the inner loop reads records
// directly. Any other section, a count before any codepage line, or an unreadable count adds a
// failure and returns what was loaded so far.
std::map<int, CodePageSamples> load_samples() {
  std::map<int, CodePageSamples> out;
  std::ifstream in(QUELVOR_CODEPAGE_SAMPLES);
  EXPECT_TRUE(in) << "cannot read " << QUELVOR_CODEPAGE_SAMPLES;
  CodePageSamples* current = nullptr;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string section;
    fields >> section;
    if (section == "codepage") {
      int code_page = 0, unit = 0;
      std::string word;
      fields >> code_page >> word >> std::hex >> unit;
      // operator[] creates the entry on first sight; a repeated codepage line for the same number
      // appends to the same lists and replaces its default unit.
      current = &out[code_page];
      current->default_unit = static_cast<char16_t>(unit);
      continue;
    }
    long count = 0;
    fields >> std::hex >> count;
    if (current == nullptr || !fields || (section != "decode" && section != "undefined")) {
      ADD_FAILURE() << "bad fixture line: " << line;
      return out;
    }
    for (long i = 0; i < count && std::getline(in, line); ++i) {
      std::istringstream record(line);
      int code = 0, unit = 0;
      record >> std::hex >> code >> unit;
      if (section == "decode") {
        current->decode.emplace_back(code, static_cast<char16_t>(unit));
      } else {
        current->undefined.push_back(code);
      }
    }
  }
  return out;
}

const std::map<int, CodePageSamples>& samples() {
  // A function-local static: the file is parsed on first use and shared by every test after that.
  static const std::map<int, CodePageSamples> loaded = load_samples();
  return loaded;
}

// Codes above 0xFF are two-byte codes, written high byte first: 0x8140 gives the bytes 0x81 then
// 0x40, and 0x41 gives one byte.
std::string code_bytes(int code) {
  std::string bytes;
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  return bytes;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // gtest still runs TearDown after SetUp skips, so COM is initialised before the skip to keep
    // the CoUninitialize there balanced.
    CoInitialize(nullptr);
    QUELVOR_SKIP_UNDER_WINE(
        "its Adodb.Stream does not decode bytes in a named character set as Windows does");
  }
  void TearDown() override { CoUninitialize(); }

  // The bytes decoded as the response processing drives the component: nothing when a member
  // fails.
  static std::optional<std::u16string> read_as(std::u16string_view charset,
                                               std::string_view bytes) {
    const Dispatch s = create_object("Adodb.Stream");
    // A new stream starts as text, which takes no bytes (see MembersKeepTheirRules), so it is made
    // binary before Open and Write.
    put_property(s, "Type", Variant(kBinary));
    put_property(s, "Mode", Variant(kReadWrite));
    invoke_method(s, "Open");
    invoke_method(s, "Write", {Variant(ByteSet(bytes))});
    // Type can change only at position 0, and ReadText starts from the position, so the rewind is
    // needed for both.
    put_property(s, "Position", Variant(std::int32_t{0}));
    put_property(s, "Type", Variant(kText));
    put_property(s, "Charset", Variant(std::u16string(charset)));
    const Variant text = invoke_method(s, "ReadText");
    invoke_method(s, "Close");
    const std::u16string* units = text.get<std::u16string>();
    // The property writes above are unchecked; the result is nullopt whenever ReadText gives no
    // string.
    if (units == nullptr) return std::nullopt;
    return *units;
  }
};

TEST_F(StreamTest, DecodesCodePagesAsWindows) {
  struct Case {
    const char16_t* charset;
    int code_page;
  };
  const Case cases[] = {
      {u"shift_jis", 932}, {u"euc-kr", 949},        {u"ks_c_5601-1987", 949},
      {u"big5", 950},      {u"windows-1252", 1252}, {u"ISO-8859-1", 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.charset)));
    // ASSERT stops the case before at() would throw on a code page missing from the fixture.
    ASSERT_EQ(samples().count(c.code_page), 1u);
    const CodePageSamples& table = samples().at(c.code_page);
    // More than 200 samples are required, so a table that is nearly empty cannot pass trivially.
    ASSERT_GT(table.decode.size(), 200u);

    // All sampled codes in one stream; on a difference, find the codes that decode wrongly.
    std::string bytes;
    std::u16string want;
    for (const auto& [code, unit] : table.decode) {
      bytes += code_bytes(code);
      want += unit;
    }
    // One stream of all codes also covers the boundaries between characters. Only on a difference
    // is each code read alone. Because && evaluates shown++ only for codes that decode wrongly, at
    // most ten of those are reported.
    if (read_as(c.charset, bytes) != want) {
      int shown = 0;
      for (const auto& [code, unit] : table.decode) {
        if (read_as(c.charset, code_bytes(code)) != std::u16string(1, unit) && shown++ < 10) {
          ADD_FAILURE() << std::hex << "code " << code << " should give U+" << int{unit};
        }
      }
      ADD_FAILURE() << "the stream differs from the table";
    }

    // A code the code page does not hold starts with its default character.
    for (int code : table.undefined) {
      const std::optional<std::u16string> got = read_as(c.charset, code_bytes(code));
      // One or two units are accepted, the first being the code page's default unit.
      ASSERT_TRUE(got && !got->empty() && got->size() <= 2 && got->front() == table.default_unit)
          << std::hex << "code " << code;
    }
  }
}

TEST_F(StreamTest, DecodesRealPages) {
  struct Case {
    const char* name;
    const char16_t* charset;
    std::string bytes;
    std::optional<std::u16string> want;
  };
  const Case cases[] = {
      // GBK-only characters (0x81 0x40, 0xFE 0x4F) in a page that says gb2312, with 0x80.
      {"gb2312 with GBK bytes", u"gb2312", "<p>\x81\x40\xD6\xD0\xFE\x4F\x80</p>",
       u"<p>\u4E02\u4E2D\uFA29\u20AC</p>"},
      {"GB2312 in capitals", u"GB2312", "\x81\x40", u"\u4E02"},
      {"x-gbk", u"x-gbk", "\xD6\xD0", u"\u4E2D"},
      {"utf-8 with a byte order mark", u"utf-8", "\xEF\xBB\xBF<p>\xE4\xB8\xAD</p>",
       u"<p>\u4E2D</p>"},
      {"utf-8 with a bad byte", u"UTF-8",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"big5", u"big5", "\xA4\xA4\xA4\xE5", u"\u4E2D\u6587"},
      {"shift_jis", u"shift_jis", "\x93\xFA\x96\x7B\\~\x1A\x7F", u"\u65E5\u672C\\~\x1A\x7F"},
      {"euc-kr with a UHC code", u"euc-kr", "\xC7\xD1\xB1\xDB\x81\x41", u"\uD55C\uAE00\uAC02"},
      {"windows-1252", u"windows-1252", "\x80\x93x\x94\x81", u"\u20AC\u201Cx\u201D\u0081"},
      {"unknown name", u"x-no-such-charset", "abc", std::nullopt},
      {"name with options", u"utf-8,version=1", "abc", std::nullopt},
      {"empty name", u"", "abc", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Charset names match regardless of letter case ("GB2312", "UTF-8"). An unknown name, a name
    // with options appended, or an empty name leaves ReadText with no string, hence nullopt.
    EXPECT_EQ(read_as(c.charset, c.bytes), c.want);
  }
}

TEST_F(StreamTest, MembersKeepTheirRules) {
  const Dispatch s = create_object("Adodb.Stream");
  const auto size = [&] { return get_property(s, "Size"); };
  EXPECT_EQ(get_property(s, "Type"), Variant(kText));
  EXPECT_EQ(get_property(s, "Charset"), Variant(u"Unicode"));
  // Closed: nothing to position or read.
  EXPECT_FALSE(put_property(s, "Position", Variant(std::int32_t{0})));
  EXPECT_TRUE(size().empty());
  // On a closed stream even the Type write fails, in the same way Position does.
  EXPECT_FALSE(put_property(s, "Type", Variant(std::int32_t{3})));

  ASSERT_TRUE(put_property(s, "Mode", Variant(kReadWrite)));
  invoke_method(s, "Open");
  // Mode can be set only while the stream is closed.
  EXPECT_FALSE(put_property(s, "Mode", Variant(std::int32_t{1}))) << "open already";
  invoke_method(s, "Write", {Variant(ByteSet{0x41})});
  EXPECT_EQ(size(), Variant(std::int32_t{0})) << "a text stream takes no bytes";
  ASSERT_TRUE(put_property(s, "Type", Variant(kBinary)));
  invoke_method(s, "Write", {Variant(ByteSet(std::string_view("abcd")))});
  // Writing leaves the position after the last byte written, so four bytes leave it at 4, equal to
  // Size.
  EXPECT_EQ(get_property(s, "Position"), Variant(std::int32_t{4}));
  EXPECT_EQ(size(), Variant(std::int32_t{4}));
  invoke_method(s, "Open");
  EXPECT_EQ(size(), Variant(std::int32_t{4})) << "opening an open stream changes nothing";
  EXPECT_FALSE(put_property(s, "Type", Variant(kText))) << "the type changes at position 0 only";
  EXPECT_TRUE(invoke_method(s, "ReadText").empty()) << "a binary stream is not read as text";
  // The stream holds 4 bytes, so position 5 lies beyond its end and is refused.
  EXPECT_FALSE(put_property(s, "Position", Variant(std::int32_t{5})));
  // Writing inside the stream overwrites what stands there.
  ASSERT_TRUE(put_property(s, "Position", Variant(std::int32_t{1})));
  // Writing "XY" at position 1 turns "abcd" into "aXYd" and leaves Size at 4.
  invoke_method(s, "Write", {Variant(ByteSet(std::string_view("XY")))});
  ASSERT_TRUE(put_property(s, "Position", Variant(std::int32_t{0})));
  ASSERT_TRUE(put_property(s, "Type", Variant(kText)));
  ASSERT_TRUE(put_property(s, "Charset", Variant(u"us-ascii")));
  EXPECT_EQ(invoke_method(s, "ReadText"), Variant(u"aXYd"));
  // ReadText consumes to the end, so the position is 4 and the next read returns an empty string.
  EXPECT_EQ(get_property(s, "Position"), Variant(std::int32_t{4}));
  EXPECT_EQ(invoke_method(s, "ReadText"), Variant(u"")) << "nothing left";

  // Closing empties the stream.
  invoke_method(s, "Close");
  EXPECT_TRUE(size().empty());
  invoke_method(s, "Open");
  EXPECT_EQ(size(), Variant(std::int32_t{0}));
  EXPECT_EQ(invoke_method(s, "ReadText"), Variant(u""));
}

}  // namespace
}  // namespace quelvor::platform
