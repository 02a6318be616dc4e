/*
 * Thin wrappers that move Text to and from UTF-16 strings and string automation values, with the
 * code page 936 conversion done by utf16_units_of and text_of_utf16_units.
 */
#include "regex/variant_text.h"

#include <optional>
#include <string>
#include <utility>

#include "text/codepage.h"

namespace quelvor {

std::u16string text_to_utf16(TextView text) {
  return utf16_units_of(text);
}

Text utf16_to_text(std::u16string_view units) {
  return text_of_utf16_units(units);
}

platform::Variant text_variant(TextView text) {
  return platform::Variant(text_to_utf16(text));
}

Text variant_text(const platform::Variant& value) {
  const std::optional<std::u16string> units = platform::to_string(value);
  return units ? utf16_to_text(*units) : Text();
}

}  // namespace quelvor
