#include "text/codepage.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "core/ascii.h"
#include "platform/codepage.h"

namespace quelvor {

namespace {

constexpr unsigned long kNoFlags = 0;

ByteSet to_little_endian(const std::u16string& units) {
  std::string bytes(2 * units.size(), '\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    bytes[2 * k] = static_cast<char>(units[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(units[k] >> 8);
  }
  return ByteSet(std::move(bytes));
}

}  // namespace

std::u16string utf16_units_of(TextView text) {
  if (text.empty() || text.size() >= INT_MAX / 2) return {};
  const std::string_view bytes = text.bytes();
  // Code page 936 keeps the ASCII characters as they are, one byte to one unit.
  if (ascii::all_ascii(bytes)) return std::u16string(bytes.begin(), bytes.end());
  // A byte gives at most one unit, so one call with room for as many units as bytes does.
  const int length = static_cast<int>(bytes.size());
  std::u16string units(bytes.size(), u'\0');
  const int n = platform::MultiByteToWideChar(platform::kCodePage936, kNoFlags, bytes.data(),
                                              length, units.data(), length);
  if (n <= 0) return {};
  units.resize(static_cast<std::size_t>(n));
  return units;
}

Text text_of_utf16_units(std::u16string_view units) {
  // What follows the first NUL unit is not part of the text.
  units = units.substr(0, std::min(units.find(u'\0'), units.size()));
  if (units.empty()) return {};
  if (ascii::all_ascii(units)) return Text::up_to_zero(std::string(units.begin(), units.end()));
  if (units.size() > INT_MAX) return {};
  // A unit gives at most two bytes, and so does the default character, so one call with room for
  // two bytes per unit does (as far as a size can go).
  const int count = static_cast<int>(units.size());
  const int room = count > INT_MAX / 2 ? INT_MAX : 2 * count;
  std::string buffer(static_cast<std::size_t>(room), '\0');
  const int m =
      platform::WideCharToMultiByte(platform::kCodePage936, platform::kCompositeCheck, units.data(),
                                    count, buffer.data(), room, nullptr, nullptr);
  if (m <= 0) return {};
  buffer.resize(static_cast<std::size_t>(m));
  return Text::up_to_zero(std::move(buffer));
}

ByteSet ansi_to_utf16(TextView text, bool without_terminator) {
  // A view need not be followed by a zero byte, so the text is converted by its length and the
  // NUL unit is added here rather than converted from a terminator.
  std::u16string units = utf16_units_of(text);
  if (units.empty()) return {};
  if (!without_terminator) units.push_back(u'\0');
  return to_little_endian(units);
}

Text utf16_to_ansi(const ByteSet& bytes) {
  const std::string_view raw = bytes.bytes();
  const std::size_t n = raw.size() / 2;  // an odd last byte is ignored
  std::u16string units(n, u'\0');
  for (std::size_t k = 0; k < n; ++k) {
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * k]) |
                                     static_cast<unsigned char>(raw[2 * k + 1]) << 8);
  }
  return text_of_utf16_units(units);
}

}  // namespace quelvor
