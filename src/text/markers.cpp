/*
 * Cuts pieces of text out by surrounding markers; find_between replaces the quote placeholder in
 * both markers with a double quote before searching, while text_before uses its marker unchanged.
 */
#include "text/markers.h"

namespace quelvor {

namespace {

Text with_quotes(TextView marker) {
  return replace_subtext(marker, kQuotePlaceholder, "\"", 1, kAllOccurrences,
                         /*case_sensitive=*/true);
}

}  // namespace

Text text_before(TextView text, TextView marker, int start, bool ignore_case) {
  if (start <= 0) start = 1;
  const int p = find_text(text, marker, start, ignore_case);
  if (p == -1) return {};
  // A marker at byte 1 also gives the empty text, the same as a miss.
  return text_left(text, p - 1);
}

std::optional<Text> find_between(TextView text, TextView left_marker, TextView right_marker,
                                 int start, bool ignore_case) {
  const Text left = with_quotes(left_marker);
  const Text right = with_quotes(right_marker);
  const int p = find_text(text, left, start, ignore_case);
  if (p == -1) return std::nullopt;
  // q is the first byte after the left marker as replaced: "<b>" found at 5 gives q = 8, and a
  // right marker at 11 yields the 3 bytes 8 to 10.
  const int q = p + text_length(left);
  const int r = find_text(text, right, q, ignore_case);
  if (r == -1) return std::nullopt;
  return text_mid(text, q, r - q);
}

Text text_between(TextView text, TextView left_marker, TextView right_marker, int start,
                  bool ignore_case) {
  return find_between(text, left_marker, right_marker, start, ignore_case).value_or(Text());
}

}  // namespace quelvor
