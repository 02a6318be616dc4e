// Cutting a piece out of a text by the markers that surround it. Every miss gives the empty text.
#pragma once

#include <optional>

#include "core/text.h"

namespace quelvor {

// In the markers of text_between, this placeholder ("#" and the two characters for "quote" in
// code page 936) stands for one double quote character.
inline constexpr const char* kQuotePlaceholder = "\x23\xD2\xFD\xBA\xC5";

// The bytes of `text` in front of the first `marker` found at or after byte `start` (0 or less:
// byte 1). The result always begins at byte 1.
Text text_before(TextView text, TextView marker, int start = 0, bool ignore_case = false);

// The bytes between the first `left_marker` at or after byte `start` and the next `right_marker`
// after it.
Text text_between(TextView text, TextView left_marker, TextView right_marker, int start = 0,
                  bool ignore_case = false);

// As text_between, but tells a miss (no value) from markers found with nothing between them
// (the empty text).
std::optional<Text> find_between(TextView text, TextView left_marker, TextView right_marker,
                                 int start = 0, bool ignore_case = false);

}  // namespace quelvor
