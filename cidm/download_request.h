// One download as the program hands it over, checked and converted for aria2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::cidm {

// How the machine the download manager runs on writes folder paths.
enum class PathStyle {
  kPosix,    // "/home/user/book"
  kWindows,  // "C:\\Users\\user\\book" or "\\\\host\\share\\book"
};
#if defined(_WIN32)
inline constexpr PathStyle kNativePathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kNativePathStyle = PathStyle::kPosix;
#endif

// A download ready for aria2: every text UTF-8.
struct Download {
  std::string address;  // http, https or ftp
  // Absolute, in the path style's separators, with no trailing one but after a root alone
  // ("/", "C:\\").
  std::string folder;
  std::string file_name;   // one plain name
  std::string user_agent;  // empty: aria2's own
};

struct PreparedDownload {
  std::optional<Download> download;
  std::string problem;  // why nothing can be queued, when `download` is empty
};

// The folder (UTF-8) as it is handed to the download manager: absolute, "\" and "/" both taken
// as separators and written in the style's, empty and "." components dropped, a relative folder
// taken inside `current_folder`. Empty, with `problem` set, when the folder has a ".." component,
// is relative without a usable current folder, or (Windows style) is not a plain path. Control
// characters are not looked at here.
std::optional<std::string> normalised_folder(std::string_view folder,
                                             std::string_view current_folder, PathStyle style,
                                             std::string& problem);

// Turns the program's GBK texts (null: absent) into a download. The folder uses "\" (a
// "/" counts too) between components; a relative or absent folder is taken inside
// `current_folder`, because the download manager runs elsewhere. Refused: no address, an address
// that is not http, https or ftp, no file name, a file name that is ".", ".." or holds "/" or "\",
// a folder with a ".." component, and any text holding a control character (which could split
// the user agent into several request headers). In the Windows style also refused: a folder
// relative to a drive's current folder ("C:", "C:book", "\book"), a device path ("\\.\..."), and
// a folder component or file name that Windows would store under another name or not as a file:
// one holding a wildcard or ":", ending in a dot or space, or naming a device such as NUL or COM1.
PreparedDownload prepare_download(const char* address, const char* folder, const char* file_name,
                                  const char* user_agent, std::string_view current_folder,
                                  PathStyle style = kNativePathStyle);

}  // namespace quelvor::cidm
