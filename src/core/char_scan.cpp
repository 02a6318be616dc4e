#include "core/char_scan.h"

#include <cstring>

namespace quelvor::detail {

CharStartSearch::CharStartSearch(std::string_view hay, std::string_view what, bool fold,
                                 std::size_t from)
    : hay_(hay), what_(what), searched_(hay) {
  if (!fold) return;
  // Folding keeps every byte on its side of 0x80, so character starts and positions stay put.
  from = from < hay.size() ? from : hay.size();
  folded_hay_.resize(hay.size() - from);
  for (std::size_t i = from; i < hay.size(); ++i) folded_hay_[i - from] = fold_ascii(hay[i]);
  folded_what_.resize(what.size());
  for (std::size_t i = 0; i < what.size(); ++i) folded_what_[i] = fold_ascii(what[i]);
  searched_ = folded_hay_;
  what_ = folded_what_;
  offset_ = from;
}

std::size_t CharStartSearch::find_bytes(std::size_t from) const noexcept {
  if (from < offset_) from = offset_;
  const std::size_t begin = from - offset_;
  const std::size_t m = what_.size();
  if (begin > searched_.size() || searched_.size() - begin < m) return kNotFound;
  const char* const base = searched_.data();
  const std::size_t last = searched_.size() - m;  // the last position where `what` fits

  // memchr for the first byte and a compare runs at memory speed while candidates are rare.
  // When they come thick, a search that is linear in the worst case takes over.
  std::size_t pos = begin;
  std::size_t candidates = 0;
  while (pos <= last) {
    const void* hit = std::memchr(base + pos, what_[0], last - pos + 1);
    if (hit == nullptr) return kNotFound;
    const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (std::memcmp(base + p + 1, what_.data() + 1, m - 1) == 0) return p + offset_;
    pos = p + 1;
    if (++candidates > 8 && candidates * 256 > pos - begin) return find_linear(pos);
  }
  return kNotFound;
}

std::size_t CharStartSearch::find_linear(std::size_t local) const noexcept {
#if defined(__GLIBC__)
  const void* hit =
      ::memmem(searched_.data() + local, searched_.size() - local, what_.data(), what_.size());
  if (hit == nullptr) return kNotFound;
  return static_cast<std::size_t>(static_cast<const char*>(hit) - searched_.data()) + offset_;
#else
  const std::size_t hit = searched_.find(what_, local);
  return hit == std::string_view::npos ? kNotFound : hit + offset_;
#endif
}

std::size_t CharStartSearch::next(std::size_t from) const noexcept {
  if (what_.empty()) return kNotFound;
  std::size_t known = from;
  for (;;) {
    const std::size_t p = find_bytes(known);
    if (p == kNotFound) return kNotFound;
    if (is_char_start(hay_, known, p)) {
      // A first byte at the very end has no second byte: the walk stops there.
      if (p + 1 == hay_.size() && is_lead_byte(hay_[p])) return kNotFound;
      return p;
    }
    // `p` is the second byte of a character, so the next byte starts one.
    known = p + 1;
  }
}

}  // namespace quelvor::detail
