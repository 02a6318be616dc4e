#include "http/cookies.h"

#include "core/text_array.h"
#include "text/lists.h"

namespace quelvor {

Text merge_cookies(Text& old_cookies, Text& new_cookies) {
  old_cookies = remove_all_spaces(old_cookies);
  new_cookies = remove_all_spaces(new_cookies);

  const TextArray old_items = split_text(old_cookies, ";");
  TextArray merged = split_text(new_cookies, ";");
  // A new item beats an old one of the same name, and of old items sharing a name only the
  // first is kept, because the merged list grows as old items are carried over.
  const int old_count = array_count(old_items);
  for (int i = 1; i <= old_count; ++i) {
    const Text& item = array_item(old_items, i);
    if (!has_cookie_name(merged, cookie_name(item))) array_append(merged, item);
  }

  std::string joined;
  for (const Text& item : merged) {
    if (text_equal(text_right(item, 8), "=deleted")) continue;
    joined.append(item.bytes());
    joined.append("; ");
  }
  if (!joined.empty()) joined.resize(joined.size() - 2);

  old_cookies = dedupe_items(Text::up_to_zero(std::move(joined)), "; ", true);
  return old_cookies;
}

}  // namespace quelvor
