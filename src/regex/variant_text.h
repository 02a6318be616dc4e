// The system's texts in and out of automation values: a Text goes to a component as a UTF-16
// string converted from code page 936, and whatever a component answers comes back as a Text.
#pragma once

#include <string>
#include <string_view>

#include "core/text.h"
#include "platform/automation.h"

namespace quelvor {

std::u16string text_to_utf16(TextView text);
// The code page 936 text of `units` in front of the first NUL unit.
Text utf16_to_text(std::u16string_view units);

// A string value holding `text`.
platform::Variant text_variant(TextView text);
// `value` as text: a string converted to code page 936, another kind converted to its text form
// first (a boolean is "-1" or "0"); the empty text for the empty value and for a value that has
// no text form.
Text variant_text(const platform::Variant& value);

}  // namespace quelvor
