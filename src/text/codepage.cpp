#include "text/codepage.h"

#include <climits>
#include <cstddef>
#include <string>
#include <utility>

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

ByteSet ansi_to_utf16(TextView text, bool without_terminator) {
  if (text.empty() || text.size() >= INT_MAX / 2) return {};
  // A view need not be followed by a zero byte, so the text is converted by its length and the
  // NUL unit is added here rather than converted from a terminator.
  const char* source = text.bytes().data();
  const int length = static_cast<int>(text.size());
  const int n =
      platform::MultiByteToWideChar(platform::kCodePage936, kNoFlags, source, length, nullptr, 0);
  if (n <= 0) return {};
  std::u16string units(static_cast<std::size_t>(n) + 1, u'\0');
  if (platform::MultiByteToWideChar(platform::kCodePage936, kNoFlags, source, length, units.data(),
                                    n) != n) {
    return {};
  }
  if (without_terminator) units.pop_back();
  return to_little_endian(units);
}

Text utf16_to_ansi(const ByteSet& bytes) {
  const std::string_view raw = bytes.bytes();
  const std::size_t n = raw.size() / 2;  // an odd last byte is ignored
  if (n == 0 || n > INT_MAX) return {};
  std::u16string units(n, u'\0');
  for (std::size_t k = 0; k < n; ++k) {
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * k]) |
                                     static_cast<unsigned char>(raw[2 * k + 1]) << 8);
  }
  const int m =
      platform::WideCharToMultiByte(platform::kCodePage936, platform::kCompositeCheck, units.data(),
                                    static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  if (m <= 0) return {};
  // Conversion stops after the first NUL unit; what follows it is not part of the text.
  const std::size_t nul = units.find(u'\0');
  const std::size_t count = nul == std::u16string::npos ? n : nul + 1;
  std::string buffer(static_cast<std::size_t>(m), '\0');
  platform::WideCharToMultiByte(platform::kCodePage936, platform::kCompositeCheck, units.data(),
                                static_cast<int>(count), buffer.data(), m, nullptr, nullptr);
  return Text::up_to_zero(std::move(buffer));
}

}  // namespace quelvor
