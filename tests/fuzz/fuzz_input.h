// Helpers shared by the fuzz targets: reading a fuzz input as a few fields, and failing loudly
// when an expected property does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quelvor::fuzz {

// A fuzz input read front to back: single bytes for small numbers and flags, then fields
// separated by zero bytes (which no text of the system can hold).
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  bool empty() const noexcept { return rest_.empty(); }

  // The next byte, 0 when none is left.
  std::uint8_t byte() noexcept {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // A small signed number, -128 to 127, from the next byte.
  int small_int() noexcept { return static_cast<int>(static_cast<std::int8_t>(byte())); }
  bool flag() noexcept { return (byte() & 1) != 0; }

  // The bytes in front of the next zero byte (which is consumed), or all that is left.
  std::string_view field() noexcept {
    const std::size_t zero = rest_.find('\0');
    const std::string_view f = rest_.substr(0, zero);
    rest_.remove_prefix(zero == std::string_view::npos ? rest_.size() : zero + 1);
    return f;
  }
  std::string_view rest() noexcept {
    const std::string_view r = rest_;
    rest_ = {};
    return r;
  }

 private:
  std::string_view rest_;
};

// UTF-16 units of UTF-8 bytes; a byte that is not part of a whole UTF-8 sequence stands for the
// character of its own value, so that every input means something.
inline std::u16string utf16_from_utf8(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::uint32_t c = n == 4 ? b & 0x07u : n == 3 ? b & 0x0Fu : n == 2 ? b & 0x1Fu : b;
    bool whole = n > 1 && b < 0xF8 && i + n <= bytes.size();
    for (std::size_t k = 1; whole && k < n; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      whole = (t & 0xC0) == 0x80;
      c = c << 6 | (t & 0x3Fu);
    }
    if (!whole || c > 0x10FFFF) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
    i += n;
  }
  return out;
}

// Bytes as a C string literal would show them, for failure messages.
inline std::string printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      out += c;
    } else {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out + "\"";
}

[[noreturn]] inline void fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

}  // namespace quelvor::fuzz

// Aborts, and so makes libFuzzer keep the input, when `condition` is false; `detail` is only
// built then.
#define FUZZ_CHECK(condition, detail)                                                  \
  do {                                                                                 \
    if (!(condition)) ::quelvor::fuzz::fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
