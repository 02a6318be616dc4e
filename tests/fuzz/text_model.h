// Plain models of the text primitives' rules, for the fuzz targets to compare the real routines
// with: every search walks the text at character starts one byte at a time, with no fast path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::fuzz {

inline bool is_first_byte(char c) {
  return static_cast<unsigned char>(c) >= 0x80;
}

inline char fold(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool same_at(std::string_view t, std::size_t i, std::string_view what, bool fold_case) {
  for (std::size_t k = 0; k < what.size(); ++k) {
    const char a = fold_case ? fold(t[i + k]) : t[i + k];
    const char b = fold_case ? fold(what[k]) : what[k];
    if (a != b) return false;
  }
  return true;
}

// The first match at a character start of a walk from `from`; the walk ends where `what` no
// longer fits and at a first byte with nothing after it.
inline std::optional<std::size_t> walk_find(std::string_view t, std::string_view what,
                                            std::size_t from, bool fold_case) {
  std::size_t i = from;
  while (i < t.size()) {
    if (t.size() - i < what.size()) return std::nullopt;
    if (is_first_byte(t[i]) && i + 1 == t.size()) return std::nullopt;
    if (same_at(t, i, what, fold_case)) return i;
    i += is_first_byte(t[i]) ? 2 : 1;
  }
  return std::nullopt;
}

inline int model_find(std::string_view t, std::string_view what, int start, bool ignore_case) {
  const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from >= t.size()) return -1;
  if (what.empty()) return 1;
  const auto p = walk_find(t, what, from, ignore_case);
  return p ? static_cast<int>(*p) + 1 : -1;
}

inline std::string model_replace(std::string_view t, std::string_view what, std::string_view with,
                                 int start, int count, bool case_sensitive) {
  const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (t.empty() || what.empty() || from >= t.size() || count == 0) return std::string(t);
  std::string out(t.substr(0, from));
  std::size_t i = from;
  int replaced = 0;
  while (i < t.size()) {
    if (count > 0 && replaced == count) break;
    if (t.size() - i < what.size()) break;
    // A first byte with nothing after it is still compared, then ends the scan uncopied.
    const bool dangling = is_first_byte(t[i]) && i + 1 == t.size();
    if (same_at(t, i, what, !case_sensitive)) {
      out += with;
      i += what.size();
      ++replaced;
      continue;
    }
    if (dangling) return out;
    const std::size_t width = is_first_byte(t[i]) ? 2 : 1;
    out += t.substr(i, width);
    i += width;
  }
  out += t.substr(i);
  return out;
}

inline std::vector<std::string> model_split(std::string_view t, std::string_view delimiter,
                                            std::optional<int> max_items) {
  std::vector<std::string> items;
  const int limit = max_items ? (*max_items < 0 ? 0 : *max_items) : -1;
  if (t.empty() || limit == 0) return items;
  if (delimiter.empty()) return {std::string(t)};
  std::size_t pos = 0;
  while (const auto p = walk_find(t, delimiter, pos, false)) {
    items.emplace_back(t.substr(pos, *p - pos));
    pos = *p + delimiter.size();
    if (static_cast<int>(items.size()) == limit) return items;
  }
  if (pos < t.size()) items.emplace_back(t.substr(pos));
  return items;
}

// Characters at starts of a walk from byte 0, a first byte at the end left out.
inline std::vector<std::string_view> characters(std::string_view t) {
  std::vector<std::string_view> chars;
  for (std::size_t i = 0; i < t.size();) {
    const std::size_t width = is_first_byte(t[i]) ? 2 : 1;
    if (i + width > t.size()) break;
    chars.push_back(t.substr(i, width));
    i += width;
  }
  return chars;
}

inline bool is_space(std::string_view c) {
  return c == " " || c == "\xA1\xA1";
}

inline std::string model_trim(std::string_view t) {
  const std::vector<std::string_view> chars = characters(t);
  std::size_t begin = 0;
  std::size_t end = chars.size();
  while (begin < end && is_space(chars[begin])) ++begin;
  while (end > begin && is_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t k = begin; k < end; ++k) out += chars[k];
  return out;
}

inline std::string model_remove_spaces(std::string_view t) {
  std::string out;
  for (std::string_view c : characters(t)) {
    if (!is_space(c)) out += c;
  }
  return out;
}

}  // namespace quelvor::fuzz
