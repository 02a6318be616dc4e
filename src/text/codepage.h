// Conversion between the system's code page 936 texts and the UTF-16LE strings that the HTTP
// layer exchanges, held in byte sets (unit k in bytes 2k, low byte, and 2k + 1).
#pragma once

#include <string>
#include <string_view>

#include "core/byte_set.h"
#include "core/text.h"

namespace quelvor {

// The UTF-16LE form of `text`, ended by a NUL unit unless `without_terminator`; the empty text
// gives the empty byte set, without a terminator. Invalid byte sequences become '?'.
ByteSet ansi_to_utf16(TextView text, bool without_terminator = false);

// The code page 936 text of the UTF-16LE units in `bytes` in front of the first NUL unit (an odd
// last byte is ignored). A base character and the nonspacing mark after it are converted as
// their precomposed character where the code page has one; characters without a form become '?'.
Text utf16_to_ansi(const ByteSet& bytes);

// The same conversions with the UTF-16 side as code units, for callers that hold them so.
std::u16string utf16_units_of(TextView text);
Text text_of_utf16_units(std::u16string_view units);

}  // namespace quelvor
