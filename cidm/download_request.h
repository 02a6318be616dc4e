// One download as the program hands it over, checked and converted for aria2.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::cidm {

// A download ready for aria2: every text UTF-8.
struct Download {
  std::string address;     // http, https or ftp
  std::string folder;      // absolute, "/" between components, no trailing "/" (but "/" itself)
  std::string file_name;   // one plain name
  std::string user_agent;  // empty: aria2's own
};

struct PreparedDownload {
  std::optional<Download> download;
  std::string problem;  // why nothing can be queued, when `download` is empty
};

// Turns the program's GBK texts (null: absent) into a download. The folder uses "\" (a
// "/" counts too) between components; a relative or absent folder is taken inside
// `current_folder`, because the download manager runs elsewhere. Refused: no address, an address
// that is not http, https or ftp, no file name, a file name that is ".", ".." or holds "/" or "\",
// a folder with a ".." component, and any text holding a control character (which could split
// the user agent into several request headers).
PreparedDownload prepare_download(const char* address, const char* folder, const char* file_name,
                                  const char* user_agent, std::string_view current_folder);

}  // namespace quelvor::cidm
