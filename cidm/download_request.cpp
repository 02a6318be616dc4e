#include "download_request.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/windows_names.h"
#include "gbk_to_utf8.h"

namespace quelvor::cidm {
namespace {

std::optional<std::string> utf8_text(const char* gbk) {
  if (gbk == nullptr) return std::string();
  return gbk_to_utf8(gbk);
}

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return ascii::equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool allowed_address(std::string_view address) {
  constexpr std::array<std::string_view, 3> kSchemes = {"http://", "https://", "ftp://"};
  return std::any_of(kSchemes.begin(), kSchemes.end(), [&](std::string_view scheme) {
    return starts_with_ignoring_case(address, scheme);
  });
}

// Splits at "/" and "\", dropping empty and "." components.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

bool is_drive_letter(char c) {
  return ascii::is_letter(c);
}

// A path taken apart: where it starts from, and its components below that.
struct SplitPath {
  bool absolute = false;
  std::string root;  // Windows: "C:" or "\\host\share"; POSIX: empty
  std::vector<std::string> parts;
};

// The first component of `path` as written (nothing dropped), and the rest after its separator.
std::pair<std::string_view, std::string_view> first_piece(std::string_view path) {
  const std::size_t end = path.find_first_of("/\\");
  if (end == std::string_view::npos) return {path, {}};
  return {path.substr(0, end), path.substr(end + 1)};
}

// Whether Windows stores a component under exactly this name: no wildcard, stream or device
// character, no trailing dot or space (which Windows drops, merging it with another name), and no
// device name such as NUL or COM1, with or without an extension. ".." passes: it is refused on
// its own.
bool windows_plain_name(std::string_view name) {
  if (name.empty()) return false;
  if (name == "..") return true;
  if (name.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  return !is_windows_device_name(name);
}

bool is_drive(std::string_view path) {
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
}

// A Windows path: "X:\..." on a drive, "\\host\share\..." on a share, or either in the long form
// ("\\?\X:\...", "\\?\UNC\host\share\..."); anything else is relative. Empty when the download
// manager cannot be trusted with it: a path relative to a drive's current folder ("C:", "C:book",
// "\book"), a device path ("\\.\...", "\\?\GLOBALROOT\..."), or a component Windows would store
// under another name or not as a file at all.
std::optional<SplitPath> split_windows_path(std::string_view path) {
  bool share = false;
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?' &&
      is_separator(path[3])) {
    path.remove_prefix(4);
    if (path.size() >= 4 && starts_with_ignoring_case(path, "unc") && is_separator(path[3])) {
      path.remove_prefix(4);
      share = true;
    } else if (!is_drive(path)) {
      return std::nullopt;
    }
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    path.remove_prefix(2);
    share = true;
  }

  SplitPath split;
  if (share) {
    const auto [host, after_host] = first_piece(path);
    const auto [name, rest] = first_piece(after_host);
    if (!windows_plain_name(host) || !windows_plain_name(name) || host == ".." || name == "..") {
      return std::nullopt;
    }
    split.absolute = true;
    split.root = "\\\\" + std::string(host) + "\\" + std::string(name);
    path = rest;
  } else if (is_drive(path)) {
    if (path.size() == 2 || !is_separator(path[2])) return std::nullopt;
    split.absolute = true;
    split.root = std::string(path.substr(0, 2));
    path.remove_prefix(2);
  } else if (!path.empty() && is_separator(path[0])) {
    return std::nullopt;
  }
  split.parts = components(path);
  if (!std::all_of(split.parts.begin(), split.parts.end(),
                   [](const std::string& part) { return windows_plain_name(part); })) {
    return std::nullopt;
  }
  return split;
}

std::optional<SplitPath> split_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::kWindows) return split_windows_path(path);
  SplitPath split;
  split.absolute = !path.empty() && is_separator(path.front());
  split.parts = components(path);
  return split;
}

bool has_parent_component(const SplitPath& path) {
  return std::find(path.parts.begin(), path.parts.end(), "..") != path.parts.end();
}

std::string joined(const SplitPath& path, PathStyle style) {
  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  std::string text = path.root;
  for (const std::string& part : path.parts) text += separator + part;
  if (path.parts.empty()) {
    // A drive or the POSIX root alone; a Windows share is named without a trailing separator.
    if (style == PathStyle::kPosix || path.root.size() == 2) text += separator;
  }
  return text;
}

PreparedDownload refuse(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

}  // namespace

std::optional<std::string> normalised_folder(std::string_view folder,
                                             std::string_view current_folder, PathStyle style,
                                             std::string& problem) {
  std::optional<SplitPath> path = split_path(folder, style);
  if (!path) {
    problem = "the folder is not a plain path";
    return std::nullopt;
  }
  if (has_parent_component(*path)) {
    problem = "the folder has a \"..\" component";
    return std::nullopt;
  }
  if (!path->absolute) {
    const std::optional<SplitPath> base = split_path(current_folder, style);
    if (!base || !base->absolute) {
      problem = "a relative folder and no current folder";
      return std::nullopt;
    }
    if (has_parent_component(*base)) {
      problem = "the current folder has a \"..\" component";
      return std::nullopt;
    }
    path->absolute = true;
    path->root = base->root;
    path->parts.insert(path->parts.begin(), base->parts.begin(), base->parts.end());
  }
  return joined(*path, style);
}

PreparedDownload prepare_download(const char* address, const char* folder, const char* file_name,
                                  const char* user_agent, std::string_view current_folder,
                                  PathStyle style) {
  if (address == nullptr || *address == '\0') return refuse("no audio address");
  std::optional<std::string> utf8_address = utf8_text(address);
  std::optional<std::string> utf8_folder = utf8_text(folder);
  std::optional<std::string> utf8_name = utf8_text(file_name);
  std::optional<std::string> utf8_agent = utf8_text(user_agent);
  if (!utf8_address || !utf8_folder || !utf8_name || !utf8_agent) {
    return refuse("a text could not be converted from code page 936");
  }
  if (has_control_character(*utf8_address) || has_control_character(*utf8_folder) ||
      has_control_character(*utf8_name) || has_control_character(*utf8_agent)) {
    return refuse("a text holds a control character");
  }
  if (!allowed_address(*utf8_address)) {
    return refuse("the audio address is not an http, https or ftp address");
  }
  if (utf8_name->empty()) return refuse("no file name");
  if (*utf8_name == "." || *utf8_name == ".." ||
      utf8_name->find_first_of("/\\") != std::string::npos ||
      (style == PathStyle::kWindows && !windows_plain_name(*utf8_name))) {
    return refuse("the file name is not a plain name");
  }

  std::string problem;
  std::optional<std::string> absolute_folder =
      normalised_folder(*utf8_folder, current_folder, style, problem);
  if (!absolute_folder) return refuse(std::move(problem));

  return {Download{std::move(*utf8_address), std::move(*absolute_folder), std::move(*utf8_name),
                   std::move(*utf8_agent)},
          {}};
}

}  // namespace quelvor::cidm
