// ASCII character tests and letter case, for any code unit: bytes, UTF-16 units or code points.
// A unit counts by its unsigned value, so that a byte of 0x80 or above and a unit beyond ASCII
// is never a letter or a digit and is left as it is by the case changes.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace quelvor::ascii {

template <std::integral Unit>
constexpr std::uint32_t value_of(Unit c) noexcept {
  return static_cast<std::uint32_t>(static_cast<std::make_unsigned_t<Unit>>(c));
}

template <std::integral Unit>
constexpr bool is_ascii(Unit c) noexcept {
  return value_of(c) < 0x80;
}

template <std::integral Unit>
constexpr bool is_upper(Unit c) noexcept {
  return value_of(c) >= 'A' && value_of(c) <= 'Z';
}

template <std::integral Unit>
constexpr bool is_lower(Unit c) noexcept {
  return value_of(c) >= 'a' && value_of(c) <= 'z';
}

template <std::integral Unit>
constexpr bool is_digit(Unit c) noexcept {
  return value_of(c) >= '0' && value_of(c) <= '9';
}

template <std::integral Unit>
constexpr bool is_letter(Unit c) noexcept {
  return is_upper(c) || is_lower(c);
}

template <std::integral Unit>
constexpr bool is_letter_or_digit(Unit c) noexcept {
  return is_letter(c) || is_digit(c);
}

template <std::integral Unit>
constexpr bool is_hex_digit(Unit c) noexcept {
  return is_digit(c) || (value_of(c) >= 'a' && value_of(c) <= 'f') ||
         (value_of(c) >= 'A' && value_of(c) <= 'F');
}

// The value of a hexadecimal digit, which `c` must be.
template <std::integral Unit>
constexpr unsigned hex_digit_value(Unit c) noexcept {
  const std::uint32_t v = value_of(c);
  if (v <= '9') return v - '0';
  return (v | 0x20) - 'a' + 10;
}

template <std::integral Unit>
constexpr Unit to_lower(Unit c) noexcept {
  return is_upper(c) ? static_cast<Unit>(c + ('a' - 'A')) : c;
}

template <std::integral Unit>
constexpr Unit to_upper(Unit c) noexcept {
  return is_lower(c) ? static_cast<Unit>(c - ('a' - 'A')) : c;
}

template <std::integral Unit>
constexpr bool all_ascii(std::basic_string_view<Unit> s) noexcept {
  for (const Unit c : s) {
    if (!is_ascii(c)) return false;
  }
  return true;
}

// Whether two texts are the same but for the letter case of ASCII letters; units are compared by
// value, so a UTF-16 text can be compared with a byte text.
template <std::integral A, std::integral B>
constexpr bool equal_ignoring_case(std::basic_string_view<A> a,
                                   std::basic_string_view<B> b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (value_of(to_lower(a[i])) != value_of(to_lower(b[i]))) return false;
  }
  return true;
}

// The same for byte texts given as strings or literals.
constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return equal_ignoring_case<char, char>(a, b);
}

}  // namespace quelvor::ascii
