#include "job/folder_name.h"

#include <gtest/gtest.h>

#include <string>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(SafeFolderName, ValidNamesStayByteForByte) {
  for (const char* title : {"", "\xC4\xB3\xCA\xE9", "Book 1 - part.2", ".hidden", "a..b",
                            "\x81\x5C\xD6\xD0",  // second bytes that look like "\" are kept
                            "\x80x\xFF", "COM10", "CONSOLE", "\xA1\xA1"}) {
    SCOPED_TRACE(title);
    EXPECT_EQ(safe_folder_name(title), Text(title));
  }
}

TEST(SafeFolderName, HostileTitlesBecomeOneFolderInside) {
  struct Case {
    const char* title;
    const char* want;
  };
  const Case cases[] = {
      {"a\\b", "a_b"},
      {"../../etc", ".._.._etc"},
      {"..", "_"},
      {"...", "_"},
      {".", "_"},
      {" ", "_"},
      {". .", "_"},
      {"a:b*c?d\"e<f>g|h/i", "a_b_c_d_e_f_g_h_i"},
      {"\x01tab\there\x7F", "_tab_here_"},
      {"name. . ", "name"},
      {"C:\\Windows", "C__Windows"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"Lpt9 ", "_Lpt9"},
      {"nul .x", "_nul .x"},
      // The console devices and port 0, which the hand-off library refuses as well.
      {"CONIN$", "_CONIN$"},
      {"conout$.txt", "_conout$.txt"},
      {"COM0", "_COM0"},
      // A first byte without a valid second byte would swallow the "\" after the folder name.
      {"ab\xD6", "ab_"},
      {"\x81/..", "__"},
      {"\x81\x7F", "__"},
      {"\xD6\xD0.", "\xD6\xD0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(safe_folder_name(c.title), Text(c.want));
  }
}

TEST(SafeFolderName, LongTitlesAreCutAtACharacter) {
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "\xD6\xD0";
  // 85 characters take 255 bytes in UTF-8.
  EXPECT_EQ(safe_folder_name(Text::up_to_zero(chinese)), Text::up_to_zero(chinese.substr(0, 170)));
  const std::string ascii(300, 'a');
  EXPECT_EQ(safe_folder_name(Text::up_to_zero(ascii)), Text::up_to_zero(ascii.substr(0, 255)));
  // Letters that take two bytes in UTF-8 (here "é") are counted as such: 127 take 254 bytes.
  std::string two_byte;
  for (int i = 0; i < 127; ++i) two_byte += "\xA8\xA6";
  EXPECT_EQ(safe_folder_name(Text::up_to_zero(two_byte)), Text::up_to_zero(two_byte));
  // The "_" in front of a device name stays within the limit.
  const std::string device = "CON." + std::string(251, 'a');
  EXPECT_EQ(safe_folder_name(Text::up_to_zero(device)),
            Text::up_to_zero("_" + device.substr(0, 254)));
  // A cut that leaves a trailing dot drops it as well.
  const std::string dotted = std::string(254, 'a') + ".b";
  EXPECT_EQ(safe_folder_name(Text::up_to_zero(dotted)), Text::up_to_zero(dotted.substr(0, 254)));
}

}  // namespace
}  // namespace quelvor
