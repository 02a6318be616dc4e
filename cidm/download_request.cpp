#include "download_request.h"

#include <algorithm>
#include <array>
#include <vector>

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
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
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

bool is_absolute(std::string_view path) {
  return !path.empty() && (path.front() == '/' || path.front() == '\\');
}

PreparedDownload refuse(std::string problem) {
  return {std::nullopt, std::move(problem)};
}

}  // namespace

PreparedDownload prepare_download(const char* address, const char* folder, const char* file_name,
                                  const char* user_agent, std::string_view current_folder) {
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
      utf8_name->find_first_of("/\\") != std::string::npos) {
    return refuse("the file name is not a plain name");
  }

  std::vector<std::string> parts = components(*utf8_folder);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
    return refuse("the folder has a \"..\" component");
  }
  if (!is_absolute(*utf8_folder)) {
    if (!is_absolute(current_folder)) return refuse("a relative folder and no current folder");
    std::vector<std::string> base = components(current_folder);
    if (std::find(base.begin(), base.end(), "..") != base.end()) {
      return refuse("the current folder has a \"..\" component");
    }
    parts.insert(parts.begin(), base.begin(), base.end());
  }
  std::string absolute_folder;
  for (const std::string& part : parts) absolute_folder += "/" + part;
  if (absolute_folder.empty()) absolute_folder = "/";

  return {Download{std::move(*utf8_address), std::move(absolute_folder), std::move(*utf8_name),
                   std::move(*utf8_agent)},
          {}};
}

}  // namespace quelvor::cidm
