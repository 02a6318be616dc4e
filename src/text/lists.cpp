/*
 * Treats texts as lists: cookie_name reads the name of a name=value item, find_item scans by exact
 * equality, and dedupe_items splits at a delimiter or by split_characters, then rejoins each
 * item's first occurrence.
 */
#include "text/lists.h"

#include <algorithm>

namespace quelvor {

Text cookie_name(TextView item) {
  const int equals = find_text(item, "=", 1, /*ignore_case=*/false);
  if (equals == -1) return trim_spaces(item);
  // find_text gives a 1-based position, so equals - 1 bytes precede the "=": in " sid = 5" it is
  // at 6, giving " sid " and then "sid".
  return trim_spaces(text_left(item, equals - 1));
}

bool has_cookie_name(const TextArray& items, TextView name) {
  for (const Text& item : items) {
    if (text_equal(cookie_name(item), name)) return true;
  }
  return false;
}

int find_item(const TextArray& items, TextView item) {
  const int n = array_count(items);
  for (int i = 1; i <= n; ++i) {
    if (text_equal(array_item(items, i), item)) return i;
  }
  return -1;
}

int split_characters(TextView text, TextArray& items) {
  items.clear();
  const std::size_t n = text.size();
  std::size_t d = 0;
  while (d < n) {
    std::size_t w = 1;
    // The d + 1 < n test keeps a lead byte at the very end as a one-byte item instead of reading
    // past the text.
    if (d + 1 < n && (text[d] >= 0x81 || (text[d] == '\r' && text[d + 1] == '\n'))) w = 2;
    items.append(text.substr(d, w));
    d += w;
  }
  return items.count();
}

Text dedupe_items(TextView text, TextView delimiter, bool split_by_delimiter) {
  TextArray items;
  if (split_by_delimiter) {
    items = split_text(text, delimiter);
  } else {
    split_characters(text, items);
  }
  TextArray seen;
  std::string out;
  out.reserve(text.size() + delimiter.size());
  for (const Text& item : items) {
    if (find_item(seen, item) != -1) continue;
    seen.append(item);
    out.append(item.bytes());
    out.append(delimiter.bytes());
  }
  // Each kept item was followed by a delimiter, so one is cut: "a,b,a" with "," builds "a,b," and
  // returns "a,b".
  if (!out.empty()) out.resize(out.size() - std::min(out.size(), delimiter.size()));
  return Text::up_to_zero(std::move(out));
}

}  // namespace quelvor
