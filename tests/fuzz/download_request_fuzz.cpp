// The hand-off library's argument checks (prepare_download) in both path styles. Input: a flag
// byte (bit 0: Windows paths; bits 1 to 4: address, folder, file name and user agent passed as
// null), then address, folder, file name, user agent and the program's current folder separated by
// zero bytes.
//
// What is accepted must be safe to hand to aria2 as it is, and must be accepted again unchanged
// when handed in a second time.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download_request.h"
#include "fuzz_input.h"

namespace {

using quelvor::cidm::PathStyle;
using quelvor::cidm::PreparedDownload;
using quelvor::fuzz::printable;

bool has_control_character(std::string_view s) {
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A name that Windows stores as it is: no wildcard, stream or device character, no dot or blank
// at the end, no device name (with or without an extension, blanks before the dot allowed).
bool windows_plain(std::string_view name) {
  if (name.empty() || name.find_first_of("<>:\"|?*/\\") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  std::string base = upper(name.substr(0, name.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kDevices) {
    if (base == d) return false;
  }
  return !(base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '0' && base[3] <= '9');
}

std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = s.find(separator, start);
    parts.push_back(s.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Why an accepted folder is not an absolute folder in normal form, or null.
const char* folder_problem(std::string_view folder, PathStyle style) {
  if (style == PathStyle::kPosix) {
    if (folder == "/") return nullptr;
    if (folder.empty() || folder.front() != '/' || folder.back() == '/') return "not absolute";
    for (std::string_view part : split(folder.substr(1), '/')) {
      if (part.empty() || part == "." || part == "..") return "an empty, . or .. component";
    }
    return nullptr;
  }
  if (folder.find('/') != std::string_view::npos) return "a / in a Windows folder";
  std::string_view rest;
  if (folder.size() >= 3 && folder[1] == ':' && folder[2] == '\\' &&
      ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'))) {
    if (folder.size() == 3) return nullptr;
    rest = folder.substr(3);
  } else if (folder.starts_with("\\\\")) {
    const std::vector<std::string_view> parts = split(folder.substr(2), '\\');
    if (parts.size() < 2) return "a share without a name";
    if (!windows_plain(parts[0]) || !windows_plain(parts[1]) || parts[0] == ".." ||
        parts[1] == "..") {
      return "a share name Windows would change";
    }
    if (parts.size() == 2) return nullptr;
    rest = folder.substr(2 + parts[0].size() + 1 + parts[1].size() + 1);
  } else {
    return "not absolute";
  }
  for (std::string_view part : split(rest, '\\')) {
    if (part == "." || part == ".." || !windows_plain(part)) return "a component Windows changes";
  }
  return nullptr;
}

const char* text_or_null(std::string_view field, bool null, std::string& keep) {
  if (null) return nullptr;
  keep = std::string(field);
  return keep.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const PathStyle style = (flags & 1) != 0 ? PathStyle::kWindows : PathStyle::kPosix;
  std::array<std::string, 4> texts;
  const char* address = text_or_null(in.field(), (flags & 2) != 0, texts[0]);
  const char* folder = text_or_null(in.field(), (flags & 4) != 0, texts[1]);
  const char* file_name = text_or_null(in.field(), (flags & 8) != 0, texts[2]);
  const char* user_agent = text_or_null(in.field(), (flags & 16) != 0, texts[3]);
  // The program's own folder: a path, which holds no zero byte.
  const std::string_view current = in.field();

  const PreparedDownload p =
      quelvor::cidm::prepare_download(address, folder, file_name, user_agent, current, style);
  const std::string what =
      "style " + std::to_string(flags & 1) + " address " + printable(address ? address : "(null)") +
      " folder " + printable(folder ? folder : "(null)") + " file " +
      printable(file_name ? file_name : "(null)") + " agent " +
      printable(user_agent ? user_agent : "(null)") + " current " + printable(current);
  if (!p.download) {
    FUZZ_CHECK(!p.problem.empty(), what + ": refused without a reason");
    return 0;
  }
  const quelvor::cidm::Download& d = *p.download;
  const std::string got = " gave folder " + printable(d.folder) + " file " +
                          printable(d.file_name) + " address " + printable(d.address);
  FUZZ_CHECK(p.problem.empty(), what + got);
  // Control characters are refused in the texts handed over; the program's own folder may hold
  // them, as any folder may.
  FUZZ_CHECK(!has_control_character(d.address) && !has_control_character(d.file_name) &&
                 !has_control_character(d.user_agent) &&
                 (has_control_character(current) || !has_control_character(d.folder)),
             what + got);
  const std::string scheme = upper(d.address.substr(0, 8));
  FUZZ_CHECK(scheme.starts_with("HTTP://") || scheme.starts_with("HTTPS://") ||
                 scheme.starts_with("FTP://"),
             what + got);
  FUZZ_CHECK(!d.file_name.empty() && d.file_name != "." && d.file_name != ".." &&
                 d.file_name.find_first_of("/\\") == std::string::npos,
             what + got);
  if (style == PathStyle::kWindows) FUZZ_CHECK(windows_plain(d.file_name), what + got);
  const char* const wrong = folder_problem(d.folder, style);
  FUZZ_CHECK(wrong == nullptr, what + got + ": " + wrong);

  // Handed in again, the result stands as it is (where the code page and UTF-8 agree).
  if (is_ascii(d.folder) && is_ascii(d.file_name) && is_ascii(d.address) &&
      is_ascii(d.user_agent) && !has_control_character(d.folder)) {
    const PreparedDownload again = quelvor::cidm::prepare_download(
        d.address.c_str(), d.folder.c_str(), d.file_name.c_str(), d.user_agent.c_str(), "", style);
    FUZZ_CHECK(again.download && again.download->folder == d.folder &&
                   again.download->file_name == d.file_name &&
                   again.download->address == d.address &&
                   again.download->user_agent == d.user_agent,
               what + got + " then " +
                   (again.download ? printable(again.download->folder) : again.problem));
  }
  return 0;
}
