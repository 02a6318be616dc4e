// Searching a code page 936 text at character starts. Internal to the text primitives.
//
// A byte of 0x80 or above starts a two-byte character. Whether a byte is a character start
// depends on the walk from where the scan began, but never on more than the bytes behind it up
// to the nearest byte below 0x80: that byte, whether a character of its own or the second byte
// of one, is always followed by a character start, and the run of bytes of 0x80 or above after
// it pairs up. So a plain byte search finds candidates at full speed, and each candidate is
// checked by looking back over that run only; the look-back never passes a point already known
// to be a character start, so it adds linear work to the byte search, whatever the matches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/ascii.h"

namespace quelvor::detail {

inline constexpr std::size_t kNotFound = std::string_view::npos;

inline bool is_lead_byte(char c) noexcept {
  return static_cast<unsigned char>(c) >= 0x80;
}

inline char fold_ascii(char c) noexcept {
  return ascii::to_lower(c);
}

// True when byte `p` of `hay` is a character start of a walk that has `known` as a character
// start, for known <= p.
inline bool is_char_start(std::string_view hay, std::size_t known, std::size_t p) noexcept {
  std::size_t q = p;
  while (q > known && is_lead_byte(hay[q - 1])) --q;
  return (p - q) % 2 == 0;
}

// Finds `what` in `hay`, trying only character starts of a walk that begins at a given position.
// With `fold`, ASCII capitals are folded on both sides, byte by byte.
class CharStartSearch {
 public:
  CharStartSearch(std::string_view hay, std::string_view what, bool fold, std::size_t from);
  // The views may point into the object's own folded copies.
  CharStartSearch(const CharStartSearch&) = delete;
  CharStartSearch& operator=(const CharStartSearch&) = delete;

  // The first match at or after `from`, which must be a character start of the walk; kNotFound
  // when there is none, or when the walk meets a first byte with nothing after it.
  std::size_t next(std::size_t from) const noexcept;

 private:
  // Byte search in `searched_`; positions in and out are positions in `hay_`.
  std::size_t find_bytes(std::size_t from) const noexcept;
  // The same from a position in `searched_`, linear in the worst case.
  std::size_t find_linear(std::size_t local) const noexcept;

  std::string_view hay_;
  std::string_view what_;
  // With folding: folded copies, offset so that positions in `searched_` plus `offset_` are
  // positions in `hay_`.
  std::string folded_hay_;
  std::string folded_what_;
  std::string_view searched_;
  std::size_t offset_ = 0;
};

}  // namespace quelvor::detail
