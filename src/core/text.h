// Text: the system's string type. Every text is a code page 936 byte string that never holds
// a zero byte; the absent text and the empty text are the same value.
#pragma once

#include <concepts>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quelvor {

class Text;

// A read-only view of text bytes that, like Text, never holds a zero byte. It is what read-only
// parameters take, so callers pass a Text, a literal or another view without a copy.
class TextView {
 public:
  constexpr TextView() noexcept = default;
  // A NUL-terminated string; a null pointer is the empty text.
  constexpr TextView(const char* s) noexcept  // NOLINT(google-explicit-constructor)
      : bytes_(s != nullptr ? std::string_view(s) : std::string_view()) {}
  TextView(const Text& t) noexcept;  // NOLINT(google-explicit-constructor)

  // The bytes in front of the first zero byte of `bytes`, or all of them when there is none.
  static TextView up_to_zero(std::string_view bytes) noexcept;

  constexpr std::string_view bytes() const noexcept { return bytes_; }
  constexpr std::size_t size() const noexcept { return bytes_.size(); }
  constexpr bool empty() const noexcept { return bytes_.empty(); }
  constexpr TextView substr(std::size_t pos, std::size_t n = std::string_view::npos) const {
    return TextView(bytes_.substr(pos, n));
  }
  constexpr unsigned char operator[](std::size_t i) const noexcept {
    return static_cast<unsigned char>(bytes_[i]);
  }

 private:
  constexpr explicit TextView(std::string_view checked) noexcept : bytes_(checked) {}
  std::string_view bytes_;
};

class Text {
 public:
  Text() = default;
  Text(const char* s) : Text(TextView(s)) {}  // NOLINT(google-explicit-constructor)
  Text(TextView v) : bytes_(v.bytes()) {}     // NOLINT(google-explicit-constructor)

  // Takes the bytes in front of the first zero byte of `bytes` (all of them when there is none),
  // the rule by which a text is read out of a buffer.
  static Text up_to_zero(std::string_view bytes) { return Text(TextView::up_to_zero(bytes)); }
  static Text up_to_zero(std::string&& bytes);

  std::string_view bytes() const noexcept { return bytes_; }
  // Pointer to the NUL-terminated bytes, for interfaces that take C strings.
  const char* c_str() const noexcept { return bytes_.c_str(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  friend bool operator==(const Text& a, const Text& b) noexcept = default;

 private:
  std::string bytes_;
};

inline TextView::TextView(const Text& t) noexcept : bytes_(t.bytes()) {}

// Measuring, cutting and joining. These count bytes and never look at characters, so a cut may
// split a two-byte character. Positions start at 1.
bool text_equal(TextView a, TextView b) noexcept;
int text_length(TextView t) noexcept;
Text text_left(TextView t, int n);
Text text_right(TextView t, int n);
Text text_mid(TextView t, int start, int n);
Text concat_texts(std::initializer_list<TextView> parts);
template <class... Parts>
Text concat_texts(const Parts&... parts) {
  return concat_texts({TextView(parts)...});
}

// Compares character by character (code page 936 lead bytes 0x81..0xFE start a two-byte
// character). Without case sensitivity ASCII and full-width Latin, Greek and Cyrillic small
// letters are taken as their capitals. Answers 0, a negative or a positive number.
int compare_text(TextView a, TextView b, bool case_sensitive) noexcept;

// Searching, replacing and trimming walk the text at character starts: a byte of 0x80 or above
// starts a two-byte character, and nothing matches inside one.

// Position of the first `what` at or after byte `start` (1 or less: the whole text), or -1.
// `ignore_case` true folds ASCII capitals on both sides.
int find_text(TextView t, TextView what, int start, bool ignore_case);

inline constexpr int kAllOccurrences = -1;
// `t` with occurrences of `what` from byte `start` on replaced by `replacement`, at most `count`
// of them (a negative count: all). `case_sensitive` false folds ASCII capitals. Replacements are
// not scanned again.
Text replace_subtext(TextView t, TextView what, TextView replacement, int start, int count,
                     bool case_sensitive);

// Spaces are the ASCII space and the full-width space 0xA1 0xA1, nothing else.
Text trim_spaces(TextView t);
Text remove_all_spaces(TextView t);

// Numbers. Texts are read after folding full-width forms to ASCII: leading white space, an
// optional sign and decimal digits, accumulated in 32 bits with wrap-around.
int to_int(TextView x) noexcept;
constexpr int to_int(int x) noexcept {
  return x;
}
int to_int(double x) noexcept;
Text to_text(int x);
// As printf's "%.13g" writes it.
Text to_text(double x);
// Toward zero, keeping the low 32 bits of the 64-bit result.
int truncate_to_int(double x) noexcept;

template <std::same_as<int>... Ints>
constexpr int bit_or(int a, int b, Ints... rest) noexcept {
  return ((a | b) | ... | rest);
}

}  // namespace quelvor
