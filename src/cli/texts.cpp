/*
 * Converts text between UTF-8 and code page 936 by way of UTF-16, with the platform's conversion
 * doing the code page step. cp936_holds round-trips through both conversions, shown_folder
 * converts a save folder before it splits it, and fit_columns measures the code page 936 bytes
 * directly.
 */
#include "cli/texts.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "core/utf8.h"
#include "platform/codepage.h"

namespace quelvor::cli {

namespace {

std::u16string utf16_from_utf8(std::string_view utf8) {
  std::u16string units;
  units.reserve(utf8.size());
  std::size_t at = 0;
  while (at < utf8.size()) {
    const auto [c, length] = utf8::decode(utf8, at);
    // A byte that starts no valid sequence becomes one '?' and the walk moves on by one byte, so
    // malformed input never stalls the loop.
    if (length == 0) {
      units += u'?';
      ++at;
      continue;
    }
    // A code point above U+FFFF becomes a surrogate pair: U+1F600 gives 0xD83D, then 0xDE00.
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
    at += length;
  }
  return units;
}

}  // namespace

Text cp936_from_utf8(std::string_view utf8) {
  const std::u16string units = utf16_from_utf8(utf8);
  // Empty input, or more than INT_MAX / 2 units, gives an empty Text; the first call only measures
  // the bytes needed, and the second fills them.
  if (units.empty() || units.size() > INT_MAX / 2) return Text();
  const int count = static_cast<int>(units.size());
  const int bytes = platform::WideCharToMultiByte(platform::kCodePage936, 0, units.data(), count,
                                                  nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return Text();
  std::string out(static_cast<std::size_t>(bytes), '\0');
  platform::WideCharToMultiByte(platform::kCodePage936, 0, units.data(), count, out.data(), bytes,
                                nullptr, nullptr);
  // A NUL character given in UTF-8 ends the text, as it ends every text of the program.
  return Text::up_to_zero(std::move(out));
}

std::string utf8_from_cp936(TextView text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const char* bytes = text.bytes().data();
  const int count =
      platform::MultiByteToWideChar(platform::kCodePage936, 0, bytes, length, nullptr, 0);
  if (count <= 0) return {};
  std::u16string units(static_cast<std::size_t>(count), u'\0');
  platform::MultiByteToWideChar(platform::kCodePage936, 0, bytes, length, units.data(), count);

  std::string out;
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      utf8::append(out, 0x10000 + ((std::uint32_t{unit} - 0xD800) << 10) +
                            (std::uint32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      utf8::append(out, 0xFFFD);
    } else {
      utf8::append(out, unit);
    }
  }
  return out;
}

bool cp936_holds(std::string_view utf8) {
  return utf8_from_cp936(cp936_from_utf8(utf8)) == utf8;
}

std::string shown_folder(TextView save_folder) {
  // Converted first: the second byte of a two-byte character may be the byte of "\".
  const std::string path = utf8_from_cp936(save_folder);
  std::string shown;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find_first_of("\\/", at), path.size());
    if (end > at) {
      shown += '/';
      shown.append(path, at, end - at);
    }
    at = end + 1;
  }
  // A relative folder keeps its first component as it was.
  if (!path.empty() && path[0] != '/' && path[0] != '\\') shown.erase(0, 1);
  return shown.empty() && !path.empty() ? "/" : shown;
}

std::string_view folder_name(std::string_view shown) {
  const std::size_t slash = shown.rfind('/');
  return slash == std::string_view::npos ? shown : shown.substr(slash + 1);
}

TextView fit_columns(TextView text, int columns) {
  std::size_t at = 0;
  int used = 0;
  while (at < text.size()) {
    // A byte from 0x81 to 0xFE starts a two-byte character unless it is the last byte, which then
    // counts as one column. With columns 3 and two such characters, the second would need 4
    // columns, so 2 bytes are kept.
    const bool pair = text[at] >= 0x81 && text[at] <= 0xFE && at + 1 < text.size();
    const int width = pair ? 2 : 1;
    if (used + width > columns) break;
    used += width;
    at += pair ? 2 : 1;
  }
  return text.substr(0, at);
}

}  // namespace quelvor::cli
