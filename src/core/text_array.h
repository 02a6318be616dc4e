// TextArray: an ordered list of texts numbered from 1, grown one item at a time.
#pragma once

#include <optional>
#include <vector>

#include "core/text.h"

namespace quelvor {

class TextArray {
 public:
  TextArray() = default;
  TextArray(std::initializer_list<TextView> items);

  int count() const noexcept { return static_cast<int>(items_.size()); }
  // Index from 1 to count(); an index below 1 or above the count is a programming error and
  // throws std::out_of_range, each with its own message.
  const Text& item(int i) const;
  void append(TextView t) { items_.emplace_back(t); }
  void clear() noexcept { items_.clear(); }

  auto begin() const noexcept { return items_.begin(); }
  auto end() const noexcept { return items_.end(); }

  friend bool operator==(const TextArray& a, const TextArray& b) noexcept = default;

 private:
  std::vector<Text> items_;
};

inline int array_count(const TextArray& a) noexcept {
  return a.count();
}
inline const Text& array_item(const TextArray& a, int i) {
  return a.item(i);
}
inline void array_append(TextArray& a, TextView t) {
  a.append(t);
}

// Splits `t` at every `delimiter` found at a character start (case-sensitive). Empty items
// between delimiters are kept; no empty item follows a delimiter at the very end. With
// `max_items` (negative counts as 0) the split stops after that many items and drops the rest.
TextArray split_text(TextView t, TextView delimiter = ",",
                     std::optional<int> max_items = std::nullopt);

}  // namespace quelvor
