/*
 * Gives TextArray its list construction and checked access from 1, and split_text, which finds
 * delimiters with CharStartSearch so that none matches inside a two-byte character, appending the
 * piece before each match.
 */
#include "core/text_array.h"

#include <stdexcept>

#include "core/char_scan.h"

namespace quelvor {

TextArray::TextArray(std::initializer_list<TextView> items) {
  items_.reserve(items.size());
  for (TextView t : items) items_.emplace_back(t);
}

const Text& TextArray::item(int i) const {
  if (i < 1) throw std::out_of_range("TextArray: index below 1");
  if (i > count()) throw std::out_of_range("TextArray: index past the last item");
  return items_[static_cast<std::size_t>(i) - 1];
}

TextArray split_text(TextView t, TextView delimiter, std::optional<int> max_items) {
  TextArray items;
  const int limit = max_items ? std::max(*max_items, 0) : -1;  // -1: no limit
  if (t.empty() || limit == 0) return items;
  if (delimiter.empty()) {
    items.append(t);
    return items;
  }
  const detail::CharStartSearch search(t.bytes(), delimiter.bytes(), /*fold=*/false, 0);
  std::size_t pos = 0;
  for (;;) {
    const std::size_t p = search.next(pos);
    if (p == detail::kNotFound) break;
    items.append(t.substr(pos, p - pos));
    pos = p + delimiter.size();
    // Checked after each append, so a limit of 2 on "a,b,c" gives "a" and "b" and drops "c".
    if (items.count() == limit) return items;
  }
  // A delimiter at the very end leaves pos at the size, so no empty item follows it.
  if (pos < t.size()) items.append(t.substr(pos));
  return items;
}

}  // namespace quelvor
