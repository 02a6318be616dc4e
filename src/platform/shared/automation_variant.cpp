// Conversions between automation value kinds, with the invariant (locale-free) number forms.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "core/ascii.h"
#include "platform/automation.h"

namespace quelvor::platform {
namespace {

// Copies each char into one char16_t unit unchanged, so it gives the right text only for ASCII
// input such as the output of snprintf or std::to_string.
std::u16string widen(std::string_view ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}

// Only space and tab count as blanks, so a CR, LF or other whitespace around a number stays in the
// text and makes parsing fail.
bool is_blank(char16_t c) noexcept {
  return c == u' ' || c == u'\t';
}

// The ASCII content of `s` without the blanks around it; nothing when another character remains.
std::optional<std::string> trimmed_ascii(std::u16string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (char16_t c : s) {
    // A NUL or any unit above 0x7F rejects the whole text, so non-ASCII digits or letters never
    // reach from_chars or the true/false comparison.
    if (c == 0 || c > 0x7F) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

std::optional<double> parse_number(std::u16string_view s) {
  const std::optional<std::string> ascii = trimmed_ascii(s);
  // An empty or all-blank string is not a number here, although to_double answers 0 for the empty
  // value.
  if (!ascii || ascii->empty()) return std::nullopt;
  std::string_view digits = *ascii;
  // from_chars takes a leading '-' but no '+'.
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    // A lone "+" and "+-5" are refused; without this check from_chars would accept the "-5" left
    // after the stripped plus.
    if (digits.empty() || digits.front() == '-') return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be read and finite: "12abc" stops early, "inf" and "nan" are read by
  // from_chars but fail isfinite, and "1e999" reports out of range.
  if (error != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// A real as automation writes it: at most 15 significant digits, an exponent only for very large
// or small magnitudes ("1E+20", "1E-05").
std::u16string real_text(double d) {
  // Catches both +0 and -0, so "-0" is never written.
  if (d == 0) return u"0";
  char buffer[32];
  // For example 0.1 gives "0.1", 1e20 gives "1E+20" and 1e-5 gives "1E-05"; %G drops trailing
  // zeros and writes the exponent in capitals.
  std::snprintf(buffer, sizeof buffer, "%.15G", d);
  return widen(buffer);
}

}  // namespace

std::optional<std::u16string> to_string(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::kEmpty:
      return std::u16string();
    case Variant::Type::kString:
      return *v.get<std::u16string>();
    case Variant::Type::kBool:
      // True is written as "-1", the automation form of true with every bit set, matching
      // to_double below.
      return std::u16string(*v.get<bool>() ? u"-1" : u"0");
    case Variant::Type::kInt32:
      return widen(std::to_string(*v.get<std::int32_t>()));
    case Variant::Type::kDouble:
      return real_text(*v.get<double>());
    case Variant::Type::kBytes:
    case Variant::Type::kObject:
      break;
  }
  return std::nullopt;
}

std::optional<double> to_double(const Variant& v) {
  switch (v.type()) {
    case Variant::Type::kEmpty:
      return 0.0;
    case Variant::Type::kString:
      return parse_number(*v.get<std::u16string>());
    case Variant::Type::kBool:
      return *v.get<bool>() ? -1.0 : 0.0;
    case Variant::Type::kInt32:
      return static_cast<double>(*v.get<std::int32_t>());
    case Variant::Type::kDouble:
      return *v.get<double>();
    case Variant::Type::kBytes:
    case Variant::Type::kObject:
      break;
  }
  return std::nullopt;
}

std::optional<std::int32_t> to_int32(const Variant& v) {
  // An Int32 comes back as it is, without a round trip through double.
  if (const std::int32_t* i = v.get<std::int32_t>()) return *i;
  const std::optional<double> d = to_double(v);
  if (!d || std::isnan(*d)) return std::nullopt;
  // Under that mode 2.5 gives 2, 3.5 gives 4 and -0.5 gives -0.
  const double rounded = std::nearbyint(*d);  // the default rounding mode: half to even
  // The range is checked after rounding, so 2147483647.4 rounds to 2147483647 and passes while
  // 2147483647.6 rounds past it and fails.
  if (rounded < -2147483648.0 || rounded > 2147483647.0) return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

std::optional<bool> to_bool(const Variant& v) {
  if (const bool* b = v.get<bool>()) return *b;
  // Strings are tried as "true" or "false" in any case before any number parsing: " TRUE " gives
  // true, "0" falls through to false, "5" to true and "abc" to nothing.
  if (const std::u16string* s = v.get<std::u16string>()) {
    const std::optional<std::string> text = trimmed_ascii(*s);
    if (text && ascii::equal_ignoring_case(*text, "true")) return true;
    if (text && ascii::equal_ignoring_case(*text, "false")) return false;
  }
  const std::optional<double> d = to_double(v);
  if (!d) return std::nullopt;
  // Any nonzero number counts as true, -1 included.
  return *d != 0;
}

}  // namespace quelvor::platform
