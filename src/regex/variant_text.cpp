#include "regex/variant_text.h"

#include <optional>
#include <string>
#include <utility>

#include "text/codepage.h"

namespace quelvor {

std::u16string text_to_utf16(TextView text) {
  const ByteSet bytes = ansi_to_utf16(text, /*without_terminator=*/true);
  const std::string_view raw = bytes.bytes();
  std::u16string units(raw.size() / 2, u'\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    units[k] = static_cast<char16_t>(static_cast<unsigned char>(raw[2 * k]) |
                                     static_cast<unsigned char>(raw[2 * k + 1]) << 8);
  }
  return units;
}

Text utf16_to_text(std::u16string_view units) {
  std::string bytes(2 * units.size(), '\0');
  for (std::size_t k = 0; k < units.size(); ++k) {
    bytes[2 * k] = static_cast<char>(units[k] & 0xFF);
    bytes[2 * k + 1] = static_cast<char>(units[k] >> 8);
  }
  return utf16_to_ansi(ByteSet(std::move(bytes)));
}

platform::Variant text_variant(TextView text) {
  return platform::Variant(text_to_utf16(text));
}

Text variant_text(const platform::Variant& value) {
  const std::optional<std::u16string> units = platform::to_string(value);
  return units ? utf16_to_text(*units) : Text();
}

}  // namespace quelvor
