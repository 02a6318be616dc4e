/*
 * Exercises the VBScript.RegExp component through the platform's late-bound calls, checking its
 * defaults, match offsets, pattern syntax, submatches, rejected patterns and replacement forms.
 * The fixture initialises COM around each test. Its helpers build a RegExp with the chosen flags,
 * run Execute or Replace on it, and flatten the match collection into Found values that compare by
 * text and offset. A run goes regexp, Execute, Item, then Value and FirstIndex, and a member that
 * fails leaves a placeholder in the result, so the comparison reports it as a mismatch.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "support/wine.h"

namespace quelvor::platform {
namespace {

// One match as read back from the component: its text and its FirstIndex, an offset in UTF-16 code
// units. The defaulted equality lets whole vectors of matches be compared in one EXPECT_EQ.
struct Found {
  std::u16string value;
  std::int32_t first_index = 0;
  friend bool operator==(const Found&, const Found&) = default;
};

void PrintTo(const Found& f, std::ostream* os) {
  *os << "{";
  for (char16_t c : f.value) *os << (c < 0x80 ? static_cast<char>(c) : '?');
  *os << " at " << f.first_index << "}";
}

// These are the three flag properties written on every RegExp the fixture builds. Global defaults
// to true here, unlike the component's own default, so a test that wants only the first match
// passes {.global = false}.
struct Options {
  bool ignore_case = false;
  bool global = true;
  bool multiline = false;
};

class RegExpTest : public ::testing::Test {
 protected:
  // create_object fails on a thread without COM, so each test initialises it first and TearDown
  // balances the call.
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }

  // Each property write is checked. If creation fails, the null handle makes every write fail and
  // report, but the handle is still returned.
  static Dispatch regexp(const std::u16string& pattern, Options o = {}) {
    Dispatch r = create_object("VBScript.RegExp");
    EXPECT_TRUE(put_property(r, "Pattern", Variant(pattern)));
    EXPECT_TRUE(put_property(r, "IgnoreCase", Variant(o.ignore_case)));
    EXPECT_TRUE(put_property(r, "Global", Variant(o.global)));
    EXPECT_TRUE(put_property(r, "Multiline", Variant(o.multiline)));
    return r;
  }

  static Dispatch execute(const std::u16string& pattern, const std::u16string& subject,
                          Options o = {}) {
    // When Execute fails, for example on a rejected pattern, its result holds no object, so
    // get<Dispatch>() is null and an empty Dispatch comes back; callers treat that as a failed
    // run.
    const Variant matches = invoke_method(regexp(pattern, o), "Execute", {Variant(subject)});
    const Dispatch* collection = matches.get<Dispatch>();
    return collection != nullptr ? *collection : Dispatch();
  }

  // Item answers a non-object Variant for an index it refuses, and that becomes an empty Dispatch,
  // which tests for false.
  static Dispatch item(const Dispatch& collection, std::int32_t i) {
    const Variant v = invoke_method(collection, "Item", {Variant(i)});
    return v.get<Dispatch>() != nullptr ? *v.get<Dispatch>() : Dispatch();
  }

  // Every match of the run, read through the collection's members.
  static std::vector<Found> matches(const std::u16string& pattern, const std::u16string& subject,
                                    Options o = {}) {
    const Dispatch collection = execute(pattern, subject, o);
    EXPECT_TRUE(collection) << "Execute failed";
    std::vector<Found> out;
    // If Count can't be read, -1 makes the loop run zero times, so a failed read yields an empty
    // vector after the EXPECT above has reported it.
    const std::int32_t count = to_int32(get_property(collection, "Count")).value_or(-1);
    for (std::int32_t i = 0; i < count; ++i) {
      const Dispatch m = item(collection, i);
      out.push_back({to_string(get_property(m, "Value")).value_or(u"<none>"),
                     to_int32(get_property(m, "FirstIndex")).value_or(-1)});
    }
    return out;
  }

  static std::u16string replace(const std::u16string& pattern, const std::u16string& subject,
                                const std::u16string& replacement, Options o = {}) {
    // "<failed>" stands in when Replace returns nothing that converts to a string, so the case
    // fails by comparison.
    return to_string(invoke_method(regexp(pattern, o), "Replace",
                                   {Variant(subject), Variant(replacement)}))
        .value_or(u"<failed>");
  }
};

// The object is created directly rather than through regexp(), so the component's own defaults are
// read, not the fixture's Options.
TEST_F(RegExpTest, MembersAndDefaults) {
  const Dispatch r = create_object("VBScript.RegExp");
  EXPECT_EQ(get_property(r, "Pattern"), Variant(u""));
  EXPECT_EQ(get_property(r, "IgnoreCase"), Variant(false));
  EXPECT_EQ(get_property(r, "Global"), Variant(false));
  EXPECT_EQ(get_property(r, "Multiline"), Variant(false));
  // There is no "Singleline": the write fails and changes nothing.
  EXPECT_FALSE(put_property(r, "Singleline", Variant(true)));
  EXPECT_TRUE(get_property(r, "Singleline").empty());
  // Flags take what converts to a boolean.
  EXPECT_TRUE(put_property(r, "Global", Variant(std::int32_t{1})));
  EXPECT_EQ(get_property(r, "Global"), Variant(true));
  // A string that converts to no boolean is refused, and the earlier true remains.
  EXPECT_FALSE(put_property(r, "Global", Variant(u"maybe")));
  EXPECT_EQ(get_property(r, "Global"), Variant(true));
}

TEST_F(RegExpTest, GlobalCollectsEveryMatchAtUtf16Offsets) {
  QUELVOR_SKIP_UNDER_WINE("its VBScript.RegExp loops on empty global matches");
  // In "abcabc" the two "c" units sit at offsets 2 and 5. Without Global, Execute stops after the
  // first.
  EXPECT_EQ(matches(u"c", u"abcabc"), (std::vector<Found>{{u"c", 2}, {u"c", 5}}));
  EXPECT_EQ(matches(u"c", u"abcabc", {.global = false}), (std::vector<Found>{{u"c", 2}}));
  // A character outside the BMP counts two code units.
  EXPECT_EQ(matches(u"b", u"\U0001F600\u4E2Db"), (std::vector<Found>{{u"b", 3}}));
  // An empty match moves the search on by one unit.
  EXPECT_EQ(matches(u"a*", u"baaa"), (std::vector<Found>{{u"", 0}, {u"aaa", 1}, {u"", 4}}));
  EXPECT_TRUE(matches(u"x", u"abc").empty());
  // The empty pattern matches at every position including the end, so a two-unit subject yields
  // three matches, at 0, 1 and 2.
  EXPECT_EQ(matches(u"", u"ab"), (std::vector<Found>{{u"", 0}, {u"", 1}, {u"", 2}}));
}

TEST_F(RegExpTest, SyntaxFollowsTheComponent) {
  struct Case {
    const char* name;
    std::u16string pattern;
    std::u16string subject;
    Options options;
    std::vector<Found> want;
  };
  // In the first case each 'a' is followed by one terminator, so the 'a's sit at 0, 2, 4, 6, 8 and
  // 10. Only those at 8 and 10 are followed by a unit '.' accepts. For the word boundary case, the
  // non-ASCII unit at 0 is no word character, so "x" at 1 starts a word, "x" at 4 follows "a" and
  // does not, and "x" at 6 follows a space.
  const Case cases[] = {
      // "." stops at LF, CR, U+2028 and U+2029 and nowhere else.
      {"dot and line terminators",
       u"a.",
       u"a\na\ra\u2028a\u2029a\u0085a\t",
       {},
       {{u"a\u0085", 8}, {u"a\t", 10}}},
      {"dot in a class is a dot", u"[.]", u"a.b", {}, {{u".", 1}}},
      {"escaped dot", u"\\.", u"a.b", {}, {{u".", 1}}},
      // \w, \b and letter case are ASCII only.
      {"word characters", u"\\w+", u"caf\u00E9 \u4E2D", {}, {{u"caf", 0}}},
      {"word boundary", u"\\bx", u"\u00E9x ax x", {}, {{u"x", 1}, {u"x", 6}}},
      {"ASCII case", u"k\u00E9", u"K\u00E9 k\u00C9", {.ignore_case = true}, {{u"K\u00E9", 0}}},
      {"case counts by default", u"ab", u"AB ab", {}, {{u"ab", 3}}},
      // Anchors: start and end of the subject, or of every line with Multiline.
      {"caret", u"^b", u"a\nb", {}, {}},
      {"caret at line start",
       u"^b",
       u"a\nb\rb\u2028b",
       {.multiline = true},
       {{u"b", 2}, {u"b", 4}, {u"b", 6}}},
      {"dollar before a final newline", u"a$", u"a\n", {}, {}},
      {"dollar at line end", u"a$", u"a\r\na", {.multiline = true}, {{u"a", 0}, {u"a", 3}}},
      // Escapes as the component reads them.
      {"vertical tab", u"\\v", u"\n\v", {}, {{u"\v", 1}}},
      {"escaped letter without meaning", u"\\A\\Q", u"xAQ", {}, {{u"AQ", 1}}},
      {"unicode and hex escapes", u"\\u4E2D\\x41", u"\u4E2DA", {}, {{u"\u4E2DA", 0}}},
      {"no POSIX classes", u"[[:alpha:]]+", u"b:a]]", {}, {{u"a]]", 2}}},
      {"empty class matches nothing", u"a[]", u"a", {}, {}},
      {"negated empty class matches anything", u"a[^]", u"a\n", {}, {{u"a\n", 0}}},
      {"back reference to a group that took no part", u"(a)?b\\1", u"b", {}, {{u"b", 0}}},
  };
  for (const Case& c : cases) {
    // The case name is attached to any failure inside the loop, and EXPECT rather than ASSERT lets
    // the remaining cases still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matches(c.pattern, c.subject, c.options), c.want);
  }
}

TEST_F(RegExpTest, SubMatches) {
  // On "-ab" the pattern matches "ab" at offset 1. Group 1 takes "a", group 2 takes no part, and
  // group 3 takes "b".
  const Dispatch collection = execute(u"(a)(x)?(b*)", u"-ab");
  const Dispatch m = item(collection, 0);
  EXPECT_EQ(get_property(m, "Length"), Variant(std::int32_t{2}));
  const Variant sub = get_property(m, "SubMatches");
  ASSERT_NE(sub.get<Dispatch>(), nullptr);
  const Dispatch groups = *sub.get<Dispatch>();
  EXPECT_EQ(get_property(groups, "Count"), Variant(std::int32_t{3}));
  EXPECT_EQ(invoke_method(groups, "Item", {Variant(std::int32_t{0})}), Variant(u"a"));
  // A group that took no part is empty, not an empty string.
  EXPECT_TRUE(invoke_method(groups, "Item", {Variant(std::int32_t{1})}).empty());
  // The index may also be a string that converts to an integer: "2" reads the third group.
  EXPECT_EQ(invoke_method(groups, "Item", {Variant(u"2")}), Variant(u"b"));
  EXPECT_TRUE(invoke_method(groups, "Item", {Variant(std::int32_t{3})}).empty());
  EXPECT_TRUE(invoke_method(groups, "Item", {Variant(std::int32_t{-1})}).empty());
  // Items of the collection: 0-based, in range only.
  EXPECT_TRUE(item(collection, 0));
  EXPECT_FALSE(item(collection, 1));
  EXPECT_FALSE(item(collection, -1));
}

// Each pattern is written without error and reads back unchanged; only the runs fail, and each of
// Execute, Replace and Test answers an empty Variant.
TEST_F(RegExpTest, RejectedPatternFailsEveryRun) {
  for (const char16_t* pattern : {u"a(b", u"a)", u"[a", u"a\\", u"*a", u"(?<n"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(pattern)));
    const Dispatch r = regexp(pattern);
    EXPECT_EQ(get_property(r, "Pattern"), Variant(pattern));
    EXPECT_TRUE(invoke_method(r, "Execute", {Variant(u"ab")}).empty());
    EXPECT_TRUE(invoke_method(r, "Replace", {Variant(u"ab"), Variant(u"x")}).empty());
    EXPECT_TRUE(invoke_method(r, "Test", {Variant(u"ab")}).empty());
  }
}

// replace() leaves Global at the fixture's true, so every match is replaced. In the last case,
// "x*" matches empty at 0, 1, 2 and 3, and each empty match takes a "-", giving "-a-b-c-". With
// ten groups, "$10" is "j" and "$9" is "i".
TEST_F(RegExpTest, ReplaceExpandsDollarForms) {
  QUELVOR_SKIP_UNDER_WINE("its VBScript.RegExp loops on \"$\" replacement forms");
  struct Case {
    std::u16string pattern;
    std::u16string subject;
    std::u16string replacement;
    std::u16string want;
  };
  const Case cases[] = {
      {u"(b)(c)", u"abcd", u"[$2$1]", u"a[cb]d"},
      {u"b", u"abc", u"[$&]", u"a[b]c"},
      {u"b", u"abc", u"[$`|$']", u"a[a|c]c"},
      {u"b", u"abc", u"$$", u"a$c"},
      {u"b", u"abc", u"$", u"a$c"},
      {u"b", u"abc", u"$x$0$1", u"a$x$0$1c"},  // no group 1: "$1" stays
      {u"(b)", u"abc", u"$2", u"a$2c"},
      {u"(b)", u"abc", u"$10", u"ab0c"},  // one group: "$1" and then "0"
      {u"(b)", u"abc", u"$01", u"abc"},
      {u"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", u"abcdefghij", u"$10$9", u"ji"},
      {u"(x)?b", u"abc", u"[$1]", u"a[]c"},  // a group that took no part is empty
      {u"x*", u"abc", u"-", u"-a-b-c-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.replacement));
    EXPECT_EQ(replace(c.pattern, c.subject, c.replacement), c.want);
  }
  // Without Global only the first "b" is replaced, and IgnoreCase lets "B" match both lower-case
  // "b"s.
  EXPECT_EQ(replace(u"b", u"abab", u"x", {.global = false}), u"axab");
  EXPECT_EQ(replace(u"B", u"abab", u"x", {.ignore_case = true}), u"axax");
}

}  // namespace
}  // namespace quelvor::platform
