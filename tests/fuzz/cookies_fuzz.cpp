// The cookie merge and the list helpers it rests on, against plain models of their rules.
// Input: a flag byte, then the old cookie text, the new cookie text, a list text and a delimiter,
// separated by zero bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/text_array.h"
#include "fuzz_input.h"
#include "http/cookies.h"
#include "text/lists.h"
#include "text_model.h"

namespace {

using quelvor::Text;
using quelvor::TextArray;
using quelvor::TextView;
using quelvor::fuzz::model_find;
using quelvor::fuzz::model_remove_spaces;
using quelvor::fuzz::model_split;
using quelvor::fuzz::model_trim;
using quelvor::fuzz::printable;

// The name is the trimmed text before the first '='; substr(0, equals - 1) treats model_find's
// position as counting from 1, so "a=b" gives position 2 and name "a". With no '=' the whole
// trimmed item is the name, so "flag" and "flag=1" share one name.
std::string model_cookie_name(std::string_view item) {
  const int equals = model_find(item, "=", 1, false);
  if (equals == -1) return model_trim(item);
  return model_trim(item.substr(0, static_cast<std::size_t>(equals) - 1));
}

// A lead byte (0x81 or above) with the byte after it, CR with a following LF, any other byte
// alone; the last byte is always alone.
std::vector<std::string> model_split_characters(std::string_view t) {
  std::vector<std::string> items;
  for (std::size_t d = 0; d < t.size();) {
    std::size_t w = 1;
    // A lead byte as the last byte fails d + 1 < t.size() and stays alone; "\x81A" is one item,
    // "\r\n" is one item, "\n\r" is two.
    if (d + 1 < t.size() &&
        (static_cast<unsigned char>(t[d]) >= 0x81 || (t[d] == '\r' && t[d + 1] == '\n'))) {
      w = 2;
    }
    items.emplace_back(t.substr(d, w));
    d += w;
  }
  return items;
}

// Keeps the first copy of each item in first-seen order and joins the kept items with the
// delimiter. Without by_delimiter the items are characters, so "aba" with delimiter "," gives
// "a,b".
std::string model_dedupe(std::string_view t, std::string_view delimiter, bool by_delimiter) {
  const std::vector<std::string> items =
      by_delimiter ? model_split(t, delimiter, std::nullopt) : model_split_characters(t);
  std::vector<std::string> seen;
  std::string out;
  for (const std::string& item : items) {
    bool repeated = false;
    for (const std::string& s : seen) repeated = repeated || s == item;
    if (repeated) continue;
    seen.push_back(item);
    out += item;
    // A delimiter goes after every kept item, and the last one is cut below; std::min keeps the
    // cut from going past the start when nothing was kept.
    out += delimiter;
  }
  out.resize(out.size() - std::min(out.size(), delimiter.size()));
  return out;
}

// New items come first, then each old item whose name is not yet among them. `merged` grows as old
// items are added, so of two old items with one name only the first stays. Example: old "a=1;b=2",
// new "b=3;c=deleted" gives [b=3, c=deleted, a=1], then "b=3; a=1".
std::string model_merge(std::string_view old_cookies, std::string_view new_cookies) {
  const std::vector<std::string> old_items =
      model_split(model_remove_spaces(old_cookies), ";", std::nullopt);
  std::vector<std::string> merged =
      model_split(model_remove_spaces(new_cookies), ";", std::nullopt);
  for (const std::string& item : old_items) {
    const std::string name = model_cookie_name(item);
    bool named = false;
    for (const std::string& m : merged) named = named || model_cookie_name(m) == name;
    if (!named) merged.push_back(item);
  }
  std::string joined;
  for (const std::string& item : merged) {
    // Dropped only after the name check, so a new "c=deleted" still keeps an old "c=1" out and the
    // deletion wins.
    if (item.size() >= 8 && item.ends_with("=deleted")) continue;
    joined += item + "; ";
  }
  if (!joined.empty()) joined.resize(joined.size() - 2);
  return model_dedupe(joined, "; ", true);
}

// TextArray items are numbered from 1, so item k is compared with want[k - 1].
bool same_items(const TextArray& got, const std::vector<std::string>& want) {
  if (got.count() != static_cast<int>(want.size())) return false;
  for (int k = 1; k <= got.count(); ++k) {
    if (got.item(k).bytes() != want[static_cast<std::size_t>(k) - 1]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const bool by_delimiter = in.flag();
  const TextView old_entry = TextView::up_to_zero(in.field());
  const TextView new_entry = TextView::up_to_zero(in.field());
  const TextView list = TextView::up_to_zero(in.field());
  const TextView delimiter = TextView::up_to_zero(in.field());

  Text old_cookies(old_entry);
  Text new_cookies(new_entry);
  // merge_cookies also rewrites both arguments: the next checks expect old_cookies to end up equal
  // to the result and new_cookies to be its input after model_remove_spaces.
  const Text merged = quelvor::merge_cookies(old_cookies, new_cookies);
  const std::string what = "old=" + printable(old_entry.bytes()) +
                           " new=" + printable(new_entry.bytes()) +
                           " got=" + printable(merged.bytes());
  FUZZ_CHECK(merged.bytes() == model_merge(old_entry.bytes(), new_entry.bytes()), what);
  FUZZ_CHECK(old_cookies == merged, what);
  FUZZ_CHECK(new_cookies.bytes() == model_remove_spaces(new_entry.bytes()), what);
  // No deletion survives, and no item is there twice.
  const std::vector<std::string> kept = model_split(merged.bytes(), "; ", std::nullopt);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    FUZZ_CHECK(!kept[i].ends_with("=deleted"), what);
    // Every pair is compared, so any repeated item anywhere in the result fails.
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(kept[i] != kept[j], what);
  }

  // The list helpers on their own.
  const std::string list_what =
      "list=" + printable(list.bytes()) + " delimiter=" + printable(delimiter.bytes());
  // The array starts with an item, so a split that appends instead of replacing shows up in the
  // count or in the items.
  TextArray characters{"left over"};
  const int count = quelvor::split_characters(list, characters);
  FUZZ_CHECK(
      count == characters.count() && same_items(characters, model_split_characters(list.bytes())),
      list_what);
  FUZZ_CHECK(quelvor::dedupe_items(list, delimiter, by_delimiter).bytes() ==
                 model_dedupe(list.bytes(), delimiter.bytes(), by_delimiter),
             list_what + " by_delimiter=" + std::to_string(by_delimiter));
  FUZZ_CHECK(quelvor::cookie_name(list).bytes() == model_cookie_name(list.bytes()), list_what);

  // The delimiter field is reused here as the item to look for and, through its cookie name, as
  // the name to look for.
  const TextArray items = quelvor::split_text(list, ";");
  const std::vector<std::string> model_items = model_split(list.bytes(), ";", std::nullopt);
  int first = -1;
  bool named = false;
  const std::string name = model_cookie_name(delimiter.bytes());
  for (std::size_t k = 0; k < model_items.size(); ++k) {
    // find_item must give the first matching item's number counting from 1, or -1 when no item is
    // equal.
    if (first == -1 && model_items[k] == delimiter.bytes()) first = static_cast<int>(k) + 1;
    named = named || model_cookie_name(model_items[k]) == name;
  }
  FUZZ_CHECK(quelvor::find_item(items, delimiter) == first, list_what);
  FUZZ_CHECK(quelvor::has_cookie_name(items, TextView::up_to_zero(name)) == named, list_what);
  return 0;
}
