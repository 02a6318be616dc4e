#include "http/cookies.h"

#include <gtest/gtest.h>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(MergeCookies, ResultAndBothVariables) {
  Text old_cookies = "a=1; b=2";
  Text new_cookies = "b=3; c=4";
  const Text merged = merge_cookies(old_cookies, new_cookies);
  EXPECT_EQ(merged, Text("b=3; c=4; a=1"));
  EXPECT_EQ(old_cookies, merged);
  EXPECT_EQ(new_cookies, Text("b=3;c=4"));
}

TEST(MergeCookies, Cases) {
  struct Case {
    const char* old_cookies;
    const char* new_cookies;
    const char* want;
  };
  const Case cases[] = {
      {"a=1; b=2", "a=deleted", "b=2"},
      {"", "x=1", "x=1"},
      {"x=1", "", "x=1"},
      {"", "", ""},
      {"a=1;a=2", "", "a=1"},        // of old items sharing a name the first wins
      {"", "a=1; a=2", "a=1; a=2"},  // new items are not compared with each other
      {"", "a=1; a=1", "a=1"},       // but equal items go
      {"", "q=hello world", "q=helloworld"},
      {"", "q=\xA1\xA1x", "q=x"},
      {"", "a=b=deleted", ""},
      {"", "a=Deleted", "a=Deleted"},
      {"", "=deleted", ""},
      {"", "deleted", "deleted"},  // shorter than "=deleted": not a deletion
      {"flag; a=1", "b=2", "b=2; flag; a=1"},
      {"flag; a=1", "flag=on", "flag=on; a=1"},
      {"", "a=1;;b=2", "a=1; ; b=2"},
      {"", "a=1;\tb=2\r\n", "a=1; \tb=2\r\n"},  // tabs and line breaks stay
      {"s=\xD6\xD0", "t=\xCE\xC4", "t=\xCE\xC4; s=\xD6\xD0"},
      {"a=1", "a=deleted; a=2", "a=2"},
      {"a=\xD6 ;b=1", "", "a=\xD6 ; b=1"},  // 0x20 as a second byte is no space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_cookies) + " + " + c.new_cookies);
    Text old_cookies = c.old_cookies;
    Text new_cookies = c.new_cookies;
    EXPECT_EQ(merge_cookies(old_cookies, new_cookies), Text(c.want));
    EXPECT_EQ(old_cookies, Text(c.want));
  }
}

}  // namespace
}  // namespace quelvor
