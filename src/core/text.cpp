#include "core/text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/char_scan.h"

namespace quelvor {

using detail::is_lead_byte;
using detail::kNotFound;

TextView TextView::up_to_zero(std::string_view bytes) noexcept {
  const void* zero = std::memchr(bytes.data(), 0, bytes.size());
  if (zero != nullptr) {
    bytes =
        bytes.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data()));
  }
  return TextView(bytes);
}

Text Text::up_to_zero(std::string&& bytes) {
  const std::size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  Text t;
  t.bytes_ = std::move(bytes);
  return t;
}

namespace {

// Byte counts of the system's texts fit in an int; positions are computed in std::size_t.
int length_of(TextView t) noexcept {
  return static_cast<int>(t.size());
}

Text slice(TextView t, std::size_t pos, std::size_t n) {
  return Text(t.substr(pos, n));
}

bool is_space_at(std::string_view s, std::size_t i) noexcept {
  if (s[i] == ' ') return true;
  return s[i] == '\xA1' && i + 1 < s.size() && s[i + 1] == '\xA1';
}

// Width of the character at `i`: 1 or 2, or 0 for a first byte with nothing after it.
std::size_t char_width(std::string_view s, std::size_t i) noexcept {
  if (!is_lead_byte(s[i])) return 1;
  return i + 1 < s.size() ? 2 : 0;
}

}  // namespace

bool text_equal(TextView a, TextView b) noexcept {
  return a.bytes() == b.bytes();
}

int text_length(TextView t) noexcept {
  return length_of(t);
}

Text text_left(TextView t, int n) {
  if (n <= 0) return {};
  return slice(t, 0, static_cast<std::size_t>(n));
}

Text text_right(TextView t, int n) {
  if (n <= 0) return {};
  const std::size_t keep = std::min(static_cast<std::size_t>(n), t.size());
  return slice(t, t.size() - keep, keep);
}

Text text_mid(TextView t, int start, int n) {
  if (start < 1 || n <= 0 || static_cast<std::size_t>(start) > t.size()) return {};
  return slice(t, static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(n));
}

Text concat_texts(std::initializer_list<TextView> parts) {
  std::size_t total = 0;
  for (TextView p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (TextView p : parts) out.append(p.bytes());
  return Text::up_to_zero(std::move(out));
}

namespace {

// The upper-case form of the character starting at `i` (one or two bytes), as a 16-bit unit
// whose high byte is the first byte; a one-byte character is its byte value. Lead bytes for
// this comparison are 0x81..0xFE, the code page's own.
struct CaseUnit {
  unsigned value;
  std::size_t width;
};

CaseUnit upper_unit_at(std::string_view s, std::size_t i, bool fold) noexcept {
  const unsigned b = static_cast<unsigned char>(s[i]);
  if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
    const unsigned t = static_cast<unsigned char>(s[i + 1]);
    unsigned unit = (b << 8) | t;
    if (fold) {
      if (unit >= 0xA3E1 && unit <= 0xA3FA)
        unit -= 0x20;                             // full-width Latin
      else if (unit >= 0xA6C1 && unit <= 0xA6D8)  // Greek
        unit -= 0x20;
      else if (unit >= 0xA7D1 && unit <= 0xA7F1)  // Cyrillic
        unit -= 0x30;
    }
    return {unit, 2};
  }
  return {fold ? ascii::to_upper(b) : b, 1};
}

// Orders two characters as their bytes would order: a one-byte character against a two-byte
// one compares with the first byte, and a shorter unit sorts first on a tie.
int compare_units(CaseUnit a, CaseUnit b) noexcept {
  const unsigned a_first = a.width == 2 ? a.value >> 8 : a.value;
  const unsigned b_first = b.width == 2 ? b.value >> 8 : b.value;
  if (a_first != b_first) return a_first < b_first ? -1 : 1;
  if (a.width != b.width) return a.width < b.width ? -1 : 1;
  if (a.value != b.value) return a.value < b.value ? -1 : 1;
  return 0;
}

}  // namespace

int compare_text(TextView a, TextView b, bool case_sensitive) noexcept {
  const std::string_view x = a.bytes();
  const std::string_view y = b.bytes();
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < x.size() && j < y.size()) {
    const CaseUnit u = upper_unit_at(x, i, !case_sensitive);
    const CaseUnit v = upper_unit_at(y, j, !case_sensitive);
    if (const int c = compare_units(u, v); c != 0) return c;
    i += u.width;
    j += v.width;
  }
  if (i < x.size()) return 1;
  if (j < y.size()) return -1;
  return 0;
}

int find_text(TextView t, TextView what, int start, bool ignore_case) {
  const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (from >= t.size()) return -1;
  if (what.empty()) return 1;
  const detail::CharStartSearch search(t.bytes(), what.bytes(), ignore_case, from);
  const std::size_t p = search.next(from);
  return p == kNotFound ? -1 : static_cast<int>(p) + 1;
}

Text replace_subtext(TextView t, TextView what, TextView replacement, int start, int count,
                     bool case_sensitive) {
  const std::size_t from = start <= 1 ? 0 : static_cast<std::size_t>(start) - 1;
  if (t.empty() || what.empty() || from >= t.size() || count == 0) return Text(t);

  const std::string_view s = t.bytes();
  const detail::CharStartSearch search(s, what.bytes(), !case_sensitive, from);
  std::string out;
  out.reserve(s.size());
  out.append(s.substr(0, from));

  std::size_t pos = from;  // always a character start of the scan
  int replaced = 0;
  bool stopped = false;
  for (;;) {
    if (count > 0 && replaced == count) {
      stopped = true;
      break;
    }
    const std::size_t p = search.next(pos);
    if (p == kNotFound) break;
    out.append(s.substr(pos, p - pos));
    out.append(replacement.bytes());
    pos = p + what.size();
    ++replaced;
  }
  out.append(s.substr(pos));
  // With a one-byte `what` the scan reaches the last byte. A first byte there has no second
  // byte: it is still compared, and replaced when it matches, but otherwise it ends the scan and
  // is not copied.
  if (!stopped && what.size() == 1 && pos < s.size() && is_lead_byte(s.back()) &&
      detail::is_char_start(s, pos, s.size() - 1)) {
    out.pop_back();
    if (s.back() == what.bytes()[0]) out.append(replacement.bytes());
  }
  return Text::up_to_zero(std::move(out));
}

Text trim_spaces(TextView t) {
  const std::string_view s = t.bytes();
  std::size_t i = 0;
  while (i < s.size() && is_space_at(s, i)) i += s[i] == ' ' ? 1 : 2;
  const std::size_t begin = i;
  std::size_t end = begin;  // one past the last character that is not a space
  while (i < s.size()) {
    const std::size_t w = char_width(s, i);
    if (w == 0) break;  // a first byte at the very end is dropped
    const bool space = is_space_at(s, i);
    i += w;
    if (!space) end = i;
  }
  return slice(t, begin, end - begin);
}

Text remove_all_spaces(TextView t) {
  const std::string_view s = t.bytes();
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t w = char_width(s, i);
    if (w == 0) break;
    if (!is_space_at(s, i)) out.append(s.substr(i, w));
    i += w;
  }
  return Text::up_to_zero(std::move(out));
}

int to_int(TextView x) noexcept {
  // Full-width forms become ASCII on the fly, scanning at character starts.
  const std::string_view s = x.bytes();
  std::size_t i = 0;
  auto next_char = [&]() -> int {  // the next folded byte, or -1 at the end
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || i + 1 >= s.size()) {
      ++i;
      return b;
    }
    const auto t = static_cast<unsigned char>(s[i + 1]);
    i += 2;
    if (b == 0xA3 && t >= 0xA1 && t <= 0xFE) return t - 0x80;
    if (b == 0xA1 && t == 0xA1) return ' ';
    if (b == 0xA1 && t == 0xAB) return '~';
    if (b == 0xA1 && (t == 0xEE || t == 0xEF)) return '*';
    return 0x100;  // any other two-byte character: neither space, sign nor digit
  };

  int c = next_char();
  while (c == ' ' || (c >= '\t' && c <= '\r')) c = next_char();
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = next_char();
  }
  std::uint32_t value = 0;
  while (ascii::is_digit(c)) {
    value = value * 10u + static_cast<std::uint32_t>(c - '0');
    c = next_char();
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

int to_int(double x) noexcept {
  return truncate_to_int(x);
}

Text to_text(int x) {
  char buf[16];
  const int n = std::snprintf(buf, sizeof buf, "%d", x);
  return Text(TextView::up_to_zero(std::string_view(buf, static_cast<std::size_t>(n))));
}

Text to_text(double x) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.13g", x);
  return Text(TextView::up_to_zero(std::string_view(buf, static_cast<std::size_t>(n))));
}

int truncate_to_int(double x) noexcept {
  // Like the processor's 64-bit truncation: NaN and values out of the 64-bit range give the
  // "indefinite" value, whose low 32 bits are 0.
  if (!(std::fabs(x) < 9223372036854775808.0)) return 0;
  const auto wide = static_cast<std::int64_t>(x);
  return static_cast<int>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide)));
}

}  // namespace quelvor
