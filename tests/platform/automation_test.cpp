/*
 * Tests the automation layer itself: conversions of Variant values, the per-thread count of COM
 * initialisations, the empty answers that failing calls give, case-blind names, handles that share
 * one object, and the default ObjectFactory. The fixture records the thread's count before
 * CoInitialize and checks after CoUninitialize that it has returned to that value, so a test that
 * leaves an unmatched call fails.
 */
#include "platform/automation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace quelvor::platform {
namespace {

// Initialises COM for the test's thread and checks that the test left the count as it found it.
class AutomationTest : public testing::Test {
 protected:
  void SetUp() override {
    before_ = com_initialization_count();
    CoInitialize(nullptr);
  }
  void TearDown() override {
    CoUninitialize();
    EXPECT_EQ(com_initialization_count(), before_);
  }

 private:
  // The thread's count taken before SetUp initialises COM, compared again at the end of TearDown.
  int before_ = 0;
};

TEST(VariantConversions, FollowAutomationRules) {
  struct Case {
    const char* name;
    Variant value;
    std::optional<std::u16string> text;
    std::optional<double> real;
    std::optional<std::int32_t> integer;
    std::optional<bool> boolean;
  };
  // true converts to -1 as text and as a number. Reals convert to int32 rounding half to even, so
  // 2.5 gives 2 and 3.5 gives 4, and 1e20 is outside int32 and gives nothing. Strings with blanks
  // or a sign parse as numbers. "TRUE" and "false" convert only to booleans. Bytes and objects
  // convert to nothing.
  const Case cases[] = {
      {"empty", Variant(), u"", 0.0, 0, false},
      {"true", Variant(true), u"-1", -1.0, -1, true},
      {"false", Variant(false), u"0", 0.0, 0, false},
      {"integer", Variant(std::int32_t{-42}), u"-42", -42.0, -42, true},
      {"real", Variant(2.5), u"2.5", 2.5, 2, true},
      {"real rounds half to even", Variant(3.5), u"3.5", 3.5, 4, true},
      {"large real", Variant(1e20), u"1E+20", 1e20, std::nullopt, true},
      {"small real", Variant(1e-5), u"1E-05", 1e-5, 0, true},
      {"number string with blanks", Variant(u" 12 "), u" 12 ", 12.0, 12, true},
      {"signed string", Variant(u"+7.5"), u"+7.5", 7.5, 8, true},
      {"word true", Variant(u"TRUE"), u"TRUE", std::nullopt, std::nullopt, true},
      {"word false", Variant(u"false"), u"false", std::nullopt, std::nullopt, false},
      {"not a number", Variant(u"12a"), u"12a", std::nullopt, std::nullopt, std::nullopt},
      {"empty string", Variant(u""), u"", std::nullopt, std::nullopt, std::nullopt},
      {"bytes", Variant(ByteSet{1, 2}), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"object", Variant(Dispatch()), std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_string(c.value), c.text);
    EXPECT_EQ(to_double(c.value), c.real);
    EXPECT_EQ(to_int32(c.value), c.integer);
    EXPECT_EQ(to_bool(c.value), c.boolean);
  }
}

TEST(ComInitialization, IsCountedPerThreadAndGuardsCreation) {
  const int before = com_initialization_count();
  // The count is per thread: the new thread starts at 0. The first CoInitialize answers 0 and the
  // second answers 1, and both add to the count. Two uninitialisations bring it back to 0.
  std::thread([] {
    EXPECT_EQ(com_initialization_count(), 0);
    EXPECT_FALSE(create_object("VBScript.RegExp")) << "COM is not initialised on this thread";
    EXPECT_EQ(CoInitialize(nullptr), 0);
    EXPECT_EQ(CoInitialize(nullptr), 1);
    EXPECT_TRUE(create_object("VBScript.RegExp"));
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(com_initialization_count(), 0);
    // An unmatched call shows in the count.
    CoUninitialize();
    EXPECT_EQ(com_initialization_count(), -1);
  }).join();
  EXPECT_EQ(com_initialization_count(), before);
  int reserved = 0;
  // A non-null argument is refused with a negative result and leaves the count unchanged.
  EXPECT_LT(CoInitialize(&reserved), 0);
  EXPECT_EQ(com_initialization_count(), before);
}

TEST_F(AutomationTest, EveryFailureAnswersEmpty) {
  EXPECT_FALSE(create_object("No.Such.Component"));
  EXPECT_FALSE(create_object(""));

  // A default Dispatch holds no object, so every call on it fails.
  const Dispatch nothing;
  EXPECT_TRUE(get_property(nothing, "Pattern").empty());
  EXPECT_FALSE(put_property(nothing, "Pattern", Variant(u"a")));
  EXPECT_TRUE(invoke_method(nothing, "Execute", {Variant(u"a")}).empty());

  const Dispatch regexp = create_object("VBScript.RegExp");
  ASSERT_TRUE(regexp);
  EXPECT_TRUE(get_property(regexp, "NoSuchMember").empty());
  EXPECT_FALSE(put_property(regexp, "NoSuchMember", Variant(true)));
  EXPECT_TRUE(invoke_method(regexp, "NoSuchMember").empty());
  // A method is no property, and a value of the wrong kind is no valid write.
  EXPECT_TRUE(get_property(regexp, "Execute").empty());
  // A byte set converts to no boolean, so the write is refused and Global keeps its default false.
  EXPECT_FALSE(put_property(regexp, "Global", Variant(ByteSet{1})));
  EXPECT_EQ(get_property(regexp, "Global"), Variant(false));
}

TEST_F(AutomationTest, NamesIgnoreLetterCase) {
  const Dispatch regexp = create_object("vbscript.regexp");
  ASSERT_TRUE(regexp);
  EXPECT_TRUE(put_property(regexp, "PATTERN", Variant(u"b")));
  EXPECT_EQ(get_property(regexp, "pattern"), Variant(u"b"));
  EXPECT_TRUE(create_object("ADODB.STREAM"));
}

TEST_F(AutomationTest, HandlesShareTheirObject) {
  const Dispatch a = create_object("VBScript.RegExp");
  const Dispatch b = a;
  // A copy compares equal to its source, while a new object does not, and a write through one
  // handle shows through the other.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, create_object("VBScript.RegExp"));
  put_property(a, "Pattern", Variant(u"x"));
  EXPECT_EQ(get_property(b, "Pattern"), Variant(u"x"));
}

// The factory that callers take by default makes what create_object makes, and nothing else.
TEST_F(AutomationTest, SystemObjectsAreThoseOfCreateObject) {
  ObjectFactory& objects = system_objects();
  EXPECT_TRUE(objects.create_object("VBScript.RegExp"));
  EXPECT_TRUE(objects.create_object("adodb.stream"));
  EXPECT_FALSE(objects.create_object("No.Such.Component"));
  CoUninitialize();
  EXPECT_FALSE(objects.create_object("VBScript.RegExp")) << "COM is not initialised on this thread";
  // COM is initialised again so that TearDown's CoUninitialize and its count check still balance.
  CoInitialize();
}

}  // namespace
}  // namespace quelvor::platform
