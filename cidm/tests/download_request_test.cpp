/*
 * Tests prepare_download, which turns a hand-off's raw C strings into a Download or a problem. It
 * converts code page 936 folder and file names to UTF-8 and splits the folder at backslashes and
 * slashes between characters, so a 0x5C second byte stays inside its character. It drops "."
 * components and doubled separators, places a relative folder in the current folder, and writes
 * the result in POSIX or Windows style. Accepted cases are checked through expect_accepted,
 * refused ones through expect_refused.
 */
#include "download_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quelvor::cidm {
namespace {

// GBK bytes of the texts used below.
const std::string kBookGbk = "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC";  // 青山夜雨录
// The GBK form of this character ends in 0x5C, so a byte-wise split at backslashes would cut it in
// two.
const std::string kJiGbk = "\x87\x5C";  // 嘰: its second byte is a backslash
const std::string kEpisodeGbk =
    "\xB5\xDA"
    "1"
    "\xBC\xAF"
    ".mp3";  // 第1集.mp3
// A valid http address used wherever a case varies only the other texts.
constexpr char kAddress[] = "http://127.0.0.1:8896/audio/896/0.mp3";
// The folder a relative hand-off folder is taken in.
constexpr char kCurrent[] = "/home/reader/quelvor";

// One case that must pass: the raw folder and file name, and the UTF-8 texts expected.
struct Accepted {
  const char* what;
  std::string folder;
  std::string file_name;
  std::string expected_folder;
  std::string expected_file_name;
};

// Raw C strings, so that a case can pass nullptr for any argument.
struct Refused {
  const char* what;
  const char* address;
  const char* folder;
  const char* file_name;
  const char* user_agent;
  const char* current;
};

// The address and user agent are fixed here, and each case also checks that they come through
// unchanged.
void expect_accepted(const std::vector<Accepted>& cases, const char* current, PathStyle style) {
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.what);
    // On failure the problem text is streamed into the assertion message.
    const PreparedDownload p =
        prepare_download(kAddress, c.folder.c_str(), c.file_name.c_str(), "UA 1", current, style);
    ASSERT_TRUE(p.download.has_value()) << p.problem;
    EXPECT_EQ(p.download->folder, c.expected_folder);
    EXPECT_EQ(p.download->file_name, c.expected_file_name);
    EXPECT_EQ(p.download->address, kAddress);
    EXPECT_EQ(p.download->user_agent, "UA 1");
  }
}

// A refusal must both leave download empty and say why.
void expect_refused(const std::vector<Refused>& cases, PathStyle style) {
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const PreparedDownload p =
        prepare_download(c.address, c.folder, c.file_name, c.user_agent, c.current, style);
    EXPECT_FALSE(p.download.has_value());
    EXPECT_FALSE(p.problem.empty());
  }
}

TEST(CidmPrepareDownload, ConvertsFolderAndNameToUtf8Paths) {
  // A trailing backslash, or an empty title between two, leaves nothing behind. Only a whole ".."
  // component climbs; "..a" and "b.." are plain names. A lone lead byte such as 0x81 becomes the
  // bytes EF BF BD.
  const std::vector<Accepted> cases = {
    {"book title with a 0x5C second byte", "/opt/q\\" + kBookGbk + kJiGbk + "\\", "1.mp3",
     "/opt/q/青山夜雨录嘰", "1.mp3"},
    {"GBK file name, 0x5C second byte in it", "/opt/q\\b\\", kJiGbk + kEpisodeGbk, "/opt/q/b",
     "嘰第1集.mp3"},
    {"empty title leaves two backslashes", "/opt/q\\\\", "2.mp3", "/opt/q", "2.mp3"},
    {"dot components and doubled separators", "/opt//q\\.\\b\\\\", "3.mp3", "/opt/q/b", "3.mp3"},
    {"relative folder is taken in the current folder", "d\\" + kBookGbk + "\\", "4.mp3",
     "/home/reader/quelvor/d/青山夜雨录", "4.mp3"},
    {"no folder is the current folder", "", "5.mp3", "/home/reader/quelvor", "5.mp3"},
    {"the root", "\\", "6.mp3", "/", "6.mp3"},
#if !defined(_WIN32)
    // The system's conversion on Windows has a replacement character of its own.
    {"a lone lead byte becomes U+FFFD", "/opt/q\\x\x81", "7.mp3", "/opt/q/x\xEF\xBF\xBD", "7.mp3"},
#endif
    {"dots inside names are fine", "/opt/q\\..a\\b..\\", "..8.mp3", "/opt/q/..a/b..", "..8.mp3"},
  };
  // The same cases pass on any host, since the path style is passed in.
  expect_accepted(cases, kCurrent, PathStyle::kPosix);
}

TEST(CidmPrepareDownload, NullFolderAndUserAgentAreEmpty) {
  // A null folder stands for the current folder "/w" and a null user agent for "". The scheme
  // "HTTPS" is accepted in upper case.
  const PreparedDownload p =
      prepare_download("HTTPS://h/a.mp3", nullptr, "1.mp3", nullptr, "/w", PathStyle::kPosix);
  ASSERT_TRUE(p.download.has_value()) << p.problem;
  EXPECT_EQ(p.download->folder, "/w");
  EXPECT_EQ(p.download->user_agent, "");
}

TEST(CidmPrepareDownload, RefusesMissingAndHostileTexts) {
  // magnet:, file: and an address with no scheme are refused. The file name must be one component,
  // not "." or "..", with neither kind of separator. The folder must not climb above its root,
  // whichever separator it uses. CR, LF, tab and DEL are refused in any text. A relative folder
  // with an empty current folder is refused.
  const std::vector<Refused> cases = {
      {"null address", nullptr, "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"empty address", "", "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"magnet link", "magnet:?xt=urn:btih:0123", "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"local file", "file:///etc/passwd", "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"no scheme", "127.0.0.1/a.mp3", "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"null file name", kAddress, "/q\\b\\", nullptr, "UA", kCurrent},
      {"empty file name", kAddress, "/q\\b\\", "", "UA", kCurrent},
      {"file name .", kAddress, "/q\\b\\", ".", "UA", kCurrent},
      {"file name ..", kAddress, "/q\\b\\", "..", "UA", kCurrent},
      {"file name with /", kAddress, "/q\\b\\", "../../.bashrc", "UA", kCurrent},
      {"file name with \\", kAddress, "/q\\b\\", "sub\\1.mp3", "UA", kCurrent},
      {"folder climbing out", kAddress, "/q\\..\\..\\etc\\", "1.mp3", "UA", kCurrent},
      {"folder that is ..", kAddress, "..", "1.mp3", "UA", kCurrent},
      {"folder climbing with /", kAddress, "/q/b/../../x", "1.mp3", "UA", kCurrent},
      {"header injection in the user agent", kAddress, "/q\\b\\", "1.mp3", "UA\r\nCookie: x=1",
       kCurrent},
      {"newline in the address", "http://h/a.mp3\nx", "/q\\b\\", "1.mp3", "UA", kCurrent},
      {"tab in the folder", kAddress, "/q\\a\tb\\", "1.mp3", "UA", kCurrent},
      {"DEL in the file name", kAddress, "/q\\b\\", "1\x7F.mp3", "UA", kCurrent},
      {"relative folder without a current folder", kAddress, "b\\", "1.mp3", "UA", ""},
  };
  expect_refused(cases, PathStyle::kPosix);
}

// Folders as a Windows program gives them: a drive or a share, "\\" between components.
TEST(CidmPrepareDownload, WindowsFoldersKeepTheirDriveOrShare) {
  // Windows form, used to place relative folders in the Windows cases.
  constexpr char kWindowsCurrent[] = "C:\\Users\\reader\\quelvor";
  const std::vector<Accepted> cases = {
      {"title with a 0x5C second byte", "C:\\q\\" + kBookGbk + kJiGbk + "\\", "1.mp3",
       "C:\\q\\青山夜雨录嘰", "1.mp3"},
      {"forward slashes and doubled separators", "d:/q//b\\.\\", "2.mp3", "d:\\q\\b", "2.mp3"},
      {"a drive alone", "C:\\", "3.mp3", "C:\\", "3.mp3"},
      {"a share", "\\\\nas\\books\\" + kBookGbk + "\\", "4.mp3", "\\\\nas\\books\\青山夜雨录",
       "4.mp3"},
      {"the long-path form", "\\\\?\\C:\\q\\b\\", "5.mp3", "C:\\q\\b", "5.mp3"},
      {"a share in the long-path form", "\\\\?\\UNC\\nas\\books\\b\\", "5.mp3", "\\\\nas\\books\\b",
       "5.mp3"},
      {"relative folder is taken in the current folder", "d\\" + kBookGbk + "\\", "6.mp3",
       "C:\\Users\\reader\\quelvor\\d\\青山夜雨录", "6.mp3"},
  };
  expect_accepted(cases, kWindowsCurrent, PathStyle::kWindows);

  const std::vector<Refused> refused = {
      {"relative to a drive's current folder", kAddress, "C:q\\b\\", "1.mp3", "UA",
       kWindowsCurrent},
      {"rooted without a drive", kAddress, "\\q\\b\\", "1.mp3", "UA", kWindowsCurrent},
      {"a stream after a component", kAddress, "C:\\q\\b:x\\", "1.mp3", "UA", kWindowsCurrent},
      {"a share without its name", kAddress, "\\\\nas\\", "1.mp3", "UA", kWindowsCurrent},
      {"a drive alone", kAddress, "C:", "1.mp3", "UA", kWindowsCurrent},
      {"a device path", kAddress, "\\\\.\\C:\\q\\", "1.mp3", "UA", kWindowsCurrent},
      {"a pipe", kAddress, "\\\\.\\pipe\\q\\", "1.mp3", "UA", kWindowsCurrent},
      {"a long-path form of no drive or share", kAddress, "\\\\?\\GLOBALROOT\\x\\", "1.mp3", "UA",
       kWindowsCurrent},
      {"a trailing dot that Windows drops", kAddress, "C:\\q\\book.\\", "1.mp3", "UA",
       kWindowsCurrent},
      {"a trailing space that Windows drops", kAddress, "C:\\q\\book \\", "1.mp3", "UA",
       kWindowsCurrent},
      {"a device name as a folder", kAddress, "C:\\q\\nul\\", "1.mp3", "UA", kWindowsCurrent},
      {"a device name with an extension", kAddress, "C:\\q\\", "COM1.mp3", "UA", kWindowsCurrent},
      {"a console device as a folder", kAddress, "C:\\q\\CONIN$\\", "1.mp3", "UA", kWindowsCurrent},
      {"a console device with an extension", kAddress, "C:\\q\\", "conout$.mp3", "UA",
       kWindowsCurrent},
      {"port 0", kAddress, "C:\\q\\LPT0\\", "1.mp3", "UA", kWindowsCurrent},
      {"a wildcard in the file name", kAddress, "C:\\q\\", "*.mp3", "UA", kWindowsCurrent},
      {"a share named ..", kAddress, "\\\\nas\\..\\x\\", "1.mp3", "UA", kWindowsCurrent},
      {"climbing out", kAddress, "C:\\q\\..\\..\\x\\", "1.mp3", "UA", kWindowsCurrent},
      {"relative, and a POSIX current folder", kAddress, "b\\", "1.mp3", "UA", "/home/reader"},
  };
  // Refusals use the same Windows style as the accepted cases above.
  expect_refused(refused, PathStyle::kWindows);
}

}  // namespace
}  // namespace quelvor::cidm
