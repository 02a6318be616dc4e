/*
 * Tests RegexObject, which gets a regexp component from an object factory, writes its options and
 * pattern, runs it on a subject, and then answers matches, groups, their byte positions and
 * replacements from that one run. Every test runs under a fixture that checks the thread's COM
 * count is balanced. Two tests pass their own factory: one wraps the real component so that each
 * property write and call is logged, and one yields no component at all. Positions count bytes
 * from 0 in the subject, and -2 stands for a match or group that is not there.
 */
#include "regex/regex_object.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation.h"
#include "platform/shared/automation_component.h"
#include "regex/variant_text.h"
#include "support/printers.h"
#include "support/wine.h"
#include "text/markers.h"

namespace quelvor {
namespace {

using platform::com_initialization_count;

// The pattern by which response processing finds a page's character set.
constexpr const char* kCharsetPattern = "<meta.+?charset=[^\\w]?([-\\w]+)";

// "中文" in code page 936: two characters of two bytes each.
constexpr const char* kZhongWen = "\xD6\xD0\xCE\xC4";

// Checks that every test leaves the thread's COM count as it found it.
class RegexObjectTest : public ::testing::Test {
 protected:
  // Any RegexObject made in a test must have released its COM initialization by the time TearDown
  // compares the count with this one.
  void SetUp() override { before_ = com_initialization_count(); }
  void TearDown() override { EXPECT_EQ(com_initialization_count(), before_); }

 private:
  int before_ = 0;
};

// Makes components with a function of the test's: a missing one when it answers null.
class TestObjects final : public platform::ObjectFactory {
 public:
  explicit TestObjects(std::function<std::shared_ptr<platform::Component>()> make)
      : make_(std::move(make)) {}
  // The object name is ignored, and each call asks the test's function for a new component.
  platform::Dispatch create_object(std::string_view) override {
    return platform::Dispatch(make_());
  }

 private:
  std::function<std::shared_ptr<platform::Component>()> make_;
};

// Wraps the real component and writes down every access to it.
class Recorder final : public platform::Component {
 public:
  Recorder(std::shared_ptr<platform::Component> inner, std::vector<std::string>& log)
      : inner_(std::move(inner)), log_(log) {}

  // Writes are logged as "put", and every other kind as "call". Arguments are logged as their text
  // (true shows as -1), and the call then goes on to the real component unchanged.
  std::optional<platform::Variant> invoke(std::string_view name, platform::InvokeKind kind,
                                          std::span<const platform::Variant> args) override {
    std::string entry = kind == platform::InvokeKind::kPut ? "put " : "call ";
    entry += name;
    for (const platform::Variant& a : args) {
      entry += ' ';
      entry += variant_text(a).bytes();
    }
    log_.push_back(entry);
    return inner_->invoke(name, kind, args);
  }

 private:
  std::shared_ptr<platform::Component> inner_;
  // A reference, so the test's log vector must outlive the recorder and every RegexObject built
  // from it.
  std::vector<std::string>& log_;
};

// The optional class after "charset=" takes a quote when there is one. The cases show that the
// lazy ".+?" crosses neither LF nor CR, so a tag broken over lines gives nothing. Capitals match
// because case is ignored by default.
TEST_F(RegexObjectTest, FindsTheCharsetOfAPage) {
  struct Case {
    const char* name;
    const char* subject;
    const char* want;
  };
  const Case cases[] = {
      {"content attribute",
       "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />",
       "gb2312"},
      {"quote before the name", "<meta charset=\"utf-8\">", "utf-8"},
      {"capitals", "<META HTTP-EQUIV=\"CONTENT-TYPE\" CONTENT=\"TEXT/HTML; CHARSET=GBK\">", "GBK"},
      {"first tag wins", "<meta charset=big5><meta charset=utf-8>", "big5"},
      {"charset on the next line", "<meta http-equiv=\"Content-Type\"\n content=\"charset=utf-8\">",
       ""},
      {"line broken by CR alone", "<meta\rcharset=utf-8>", ""},
      {"no tag", "<html><body>charset=utf-8</body></html>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegexObject regex;
    EXPECT_TRUE(regex.create(kCharsetPattern, c.subject));
    // Match and group both count from 1, so this is the first group of the first match, and that
    // is why the first of two tags wins.
    EXPECT_EQ(regex.submatch_text(1, 1), Text(c.want));
  }
}

// Singleline is written as -1 in both runs, whatever the options say. With quote_placeholder set,
// the placeholder has already become a double quote in the Pattern write.
TEST_F(RegexObjectTest, CreateWritesTheOptionsInOrder) {
  std::vector<std::string> log;
  TestObjects recorder([&log] { return std::make_shared<Recorder>(platform::make_regexp(), log); });
  RegexObject regex(recorder);
  EXPECT_TRUE(regex.create("a#", "xa#"));
  EXPECT_EQ(log,
            (std::vector<std::string>{"put IgnoreCase -1", "put Multiline -1", "put Singleline -1",
                                      "put Global -1", "put Pattern a#", "call Execute xa#"}));
  log.clear();
  EXPECT_TRUE(regex.create(
      concat_texts("<", kQuotePlaceholder, ">"), "\"",
      {.case_sensitive = true, .multiline = false, .global = false, .quote_placeholder = true}));
  EXPECT_EQ(log,
            (std::vector<std::string>{"put IgnoreCase 0", "put Multiline 0", "put Singleline -1",
                                      "put Global 0", "put Pattern <\">", "call Execute \""}));
}

// Worked on "a\nB\nb": case ignored and every line gives "B" and "b", so 2. Case-sensitive leaves
// only "b", so 1. Without multiline, ^ sees only the start, which is "a", so 0. Non-global stops
// at the first match, "B".
TEST_F(RegexObjectTest, OptionsAndTheirDefaults) {
  RegexObject regex;
  // Defaults: letter case ignored, every line, every match.
  EXPECT_TRUE(regex.create("^b", "a\nB\nb"));
  EXPECT_EQ(regex.match_count(), 2);
  EXPECT_TRUE(regex.create("^b", "a\nB\nb", {.case_sensitive = true}));
  EXPECT_EQ(regex.match_count(), 1);
  EXPECT_TRUE(regex.create("^b", "a\nB\nb", {.multiline = false}));
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_TRUE(regex.create("b", "a\nB\nb", {.global = false}));
  EXPECT_EQ(regex.match_count(), 1);
  EXPECT_EQ(regex.match_text(1), Text("B"));
}

TEST_F(RegexObjectTest, QuotePlaceholder) {
  const Text pattern = concat_texts("content=", kQuotePlaceholder, "([^", kQuotePlaceholder, "]+)");
  const Text quoted = "<meta content=\"text/html\">";
  RegexObject regex;
  EXPECT_TRUE(regex.create(pattern, quoted, {.quote_placeholder = true}));
  EXPECT_EQ(regex.submatch_text(1, 1), Text("text/html"));
  // get_pattern answers the pattern after the placeholder was swapped, not the one passed in.
  EXPECT_EQ(regex.get_pattern(), Text("content=\"([^\"]+)"));
  // Without the flag the placeholder stands for itself.
  EXPECT_TRUE(regex.create(pattern, quoted));
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_TRUE(regex.create(pattern, concat_texts("content=", kQuotePlaceholder, "x")));
  EXPECT_EQ(regex.submatch_text(1, 1), Text("x"));
  EXPECT_EQ(regex.get_pattern(), pattern);
}

// Every query of an object without a usable match collection answers empty or 0.
void expect_nothing(const RegexObject& regex) {
  // Starting from 7 shows that each query overwrites the position with -2 rather than leaving it
  // as it was.
  int position = 7;
  EXPECT_EQ(regex.match_count(), 0);
  EXPECT_EQ(regex.match_text(1, &position), Text());
  EXPECT_EQ(position, -2);
  position = 7;
  EXPECT_EQ(regex.submatch_text(1, 1, &position), Text());
  EXPECT_EQ(position, -2);
  EXPECT_EQ(regex.submatch_count(), 0);
}

// Replace depends on the state. A run with no match answers the subject unchanged. A rejected
// pattern answers empty, even though get_pattern still keeps it. An object that was never created
// answers empty for everything.
TEST_F(RegexObjectTest, NoMatchRejectedPatternOrMissingComponent) {
  {
    RegexObject regex;
    expect_nothing(regex);
    EXPECT_EQ(regex.get_pattern(), Text());
    EXPECT_EQ(regex.replace("x"), Text());

    EXPECT_TRUE(regex.create(kCharsetPattern, "<html></html>"));
    expect_nothing(regex);
    EXPECT_EQ(regex.replace("x"), Text("<html></html>"));

    EXPECT_FALSE(regex.create("a(b", "ab"));
    expect_nothing(regex);
    EXPECT_EQ(regex.get_pattern(), Text("a(b"));
    EXPECT_EQ(regex.replace("x"), Text());
  }
  {
    // With no component, create fails and nothing about the pattern is kept.
    TestObjects missing([] { return nullptr; });
    RegexObject regex(missing);
    EXPECT_FALSE(regex.create("a", "a"));
    expect_nothing(regex);
    EXPECT_EQ(regex.get_pattern(), Text());
    EXPECT_EQ(regex.replace("x"), Text());
  }
}

TEST_F(RegexObjectTest, MatchesAndTheirPositions) {
  // The "$" case below is an empty match in a global search.
  QUELVOR_SKIP_UNDER_WINE("its VBScript.RegExp loops on empty global matches");
  struct Case {
    const char* name;
    const char* pattern;
    Text subject;
    int match;
    const char* want;
    int position;
  };
  // Each case gives the subject, the 1-based match number, the text wanted and its byte offset
  // from 0. In "two-byte match", "ab" takes two bytes and the first character two more, so the
  // second character sits at byte 4.
  const Case cases[] = {
      {"second of two", "c", "abcabc", 2, "c", 5},
      {"first of two", "c", "abcabc", 1, "c", 2},
      // The byte in front of the match is the same character; a search from the UTF-16 offset
      // taken as a byte position would find it instead of the match.
      {"repeated character", "c", "cc", 2, "c", 1},
      // Two-byte characters in front: the UTF-16 offset is smaller than the byte offset.
      {"behind two-byte characters", "c", concat_texts(kZhongWen, "c"), 1, "c", 4},
      {"two-byte match", "\xCE\xC4", concat_texts("ab", kZhongWen), 1, "\xCE\xC4", 4},
      {"empty match at the end", "$", "ab", 1, "", 2},
      {"beyond the last", "c", "abc", 2, "", -2},
      {"number 0", "c", "abc", 0, "", -2},
      {"negative", "c", "abc", -1, "", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegexObject regex;
    ASSERT_TRUE(regex.create(c.pattern, c.subject));
    // Starting from 99 shows that every case, including those not found, writes the position.
    int position = 99;
    EXPECT_EQ(regex.match_text(c.match, &position), Text(c.want));
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(regex.match_text(c.match), Text(c.want));
  }
}

TEST_F(RegexObjectTest, GroupsAndTheirPositions) {
  RegexObject regex;
  // The subject's bytes: the two characters fill 0 to 3, "a1" is at 4 to 5, a space at 6, and
  // "b2x" at 7 to 9. The first match, "a1", leaves the optional third group out.
  ASSERT_TRUE(regex.create("([a-z])(\\d)(x)?", concat_texts(kZhongWen, "a1 b2x")));
  EXPECT_EQ(regex.match_count(), 2);
  EXPECT_EQ(regex.submatch_count(), 3);
  struct Case {
    int match;
    int group;
    const char* want;
    int position;
  };
  const Case cases[] = {
      {1, 1, "a", 4}, {1, 2, "1", 5}, {2, 2, "2", 8},
      {2, 3, "x", 9}, {1, 3, "", -2},  // took no part
      {1, 4, "", -2}, {1, 0, "", -2}, {3, 1, "", -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "match " << c.match << " group " << c.group);
    int position = 99;
    EXPECT_EQ(regex.submatch_text(c.match, c.group, &position), Text(c.want));
    EXPECT_EQ(position, c.position);
  }

  // A group is the first occurrence of its text from the start of its match.
  ASSERT_TRUE(regex.create("b(a+)", "xbaa baa"));
  int position = 0;
  // The second match "baa" starts at byte 5, and "aa" is first found after that start, at 6.
  EXPECT_EQ(regex.submatch_text(2, 1, &position), Text("aa"));
  EXPECT_EQ(position, 6);
  // An empty group stands at the start of its match.
  ASSERT_TRUE(regex.create("b(a*)", "xb"));
  EXPECT_EQ(regex.submatch_text(1, 1, &position), Text());
  EXPECT_EQ(position, 1);
}

TEST_F(RegexObjectTest, SubmatchCountIsThatOfTheFirstMatch) {
  RegexObject regex;
  // The first match "c" takes no part in either group, yet the count is still 2. The second run's
  // pattern has no groups, so its count is 0.
  ASSERT_TRUE(regex.create("(a)(b)|c", "c ab"));
  EXPECT_EQ(regex.match_text(2), Text("ab"));
  EXPECT_EQ(regex.submatch_count(), 2);
  ASSERT_TRUE(regex.create("a", "aaa"));
  EXPECT_EQ(regex.submatch_count(), 0);
}

TEST_F(RegexObjectTest, ReplaceUsesTheLastCreate) {
  RegexObject regex;
  ASSERT_TRUE(regex.create("(b)", "abAB"));
  // $1 is the group, $& the whole match and $$ a literal dollar. Both "b" and "B" are replaced
  // because case is ignored and the search is global.
  EXPECT_EQ(regex.replace("[$1$&$$]"), Text("a[bb$]A[BB$]"));
  // The subject and the matches stay as they were.
  EXPECT_EQ(regex.match_count(), 2);
  EXPECT_EQ(regex.replace(""), Text("aA"));
  ASSERT_TRUE(regex.create("b", "abAB", {.case_sensitive = true, .global = false}));
  // Case-sensitive and non-global, so only the first lowercase "b" is replaced and "AB" stays.
  EXPECT_EQ(regex.replace(kZhongWen), concat_texts("a", kZhongWen, "AB"));
}

// Building the object raises the COM count by one. Destroy lowers it once, and a second destroy
// changes nothing. After that, create fails and the queries answer empty.
TEST_F(RegexObjectTest, DestroyReleasesOnceAndStopsTheObject) {
  const int before = com_initialization_count();
  RegexObject regex;
  EXPECT_EQ(com_initialization_count(), before + 1);
  ASSERT_TRUE(regex.create("a", "a"));
  regex.destroy();
  EXPECT_EQ(com_initialization_count(), before);
  regex.destroy();
  EXPECT_EQ(com_initialization_count(), before);
  expect_nothing(regex);
  EXPECT_EQ(regex.get_pattern(), Text());
  EXPECT_FALSE(regex.create("a", "a"));
  regex.reserved();
}

// A copy adds its own COM initialization. The original is destroyed inside the block, so the count
// is back to before once the copy leaves scope.
TEST_F(RegexObjectTest, CopyKeepsTheRunAndBalancesCom) {
  const int before = com_initialization_count();
  RegexObject regex;
  ASSERT_TRUE(regex.create("(b)", "abcb"));
  {
    RegexObject copy = regex.copy();
    EXPECT_EQ(com_initialization_count(), before + 2);
    EXPECT_EQ(copy.get_pattern(), Text("(b)"));
    EXPECT_EQ(copy.match_count(), 2);
    // A new run of the original and its destruction leave the copy's members alone.
    ASSERT_TRUE(regex.create("x", "y"));
    regex.destroy();
    int position = 0;
    EXPECT_EQ(copy.match_text(2, &position), Text("b"));
    // In "abcb" the second "b" is at byte 3, and replacing both gives "a-c-". This shows the copy
    // kept the first run's subject and matches.
    EXPECT_EQ(position, 3);
    EXPECT_EQ(copy.replace("-"), Text("a-c-"));
  }
  EXPECT_EQ(com_initialization_count(), before);
}

}  // namespace
}  // namespace quelvor
