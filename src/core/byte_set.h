// ByteSet: a counted run of bytes that may hold zero bytes, such as a response body, UTF-16 text
// or a buffer for a platform function to fill. The absent and the empty byte set are the same.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/text.h"

namespace quelvor {

class ByteSet {
 public:
  ByteSet() = default;
  ByteSet(std::initializer_list<std::uint8_t> bytes);
  explicit ByteSet(std::string_view bytes) : bytes_(bytes) {}
  explicit ByteSet(std::string&& bytes) noexcept : bytes_(std::move(bytes)) {}

  // The first byte of one contiguous block, for platform functions that fill or read a buffer.
  char* data() noexcept { return bytes_.data(); }
  const char* data() const noexcept { return bytes_.data(); }
  std::string_view bytes() const noexcept { return bytes_; }
  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }

  friend bool operator==(const ByteSet& a, const ByteSet& b) noexcept = default;

 private:
  std::string bytes_;
};

int bytes_length(const ByteSet& b) noexcept;
ByteSet bytes_left(const ByteSet& b, int n);
// Unlike text_mid, a start below 1 counts as 1 and a start beyond the end gives no bytes.
ByteSet bytes_mid(const ByteSet& b, int start, int n);
ByteSet blank_bytes(int n);
ByteSet bytes_from_memory(const void* address, int n);
ByteSet to_bytes(TextView t);
// The bytes in front of the first zero byte, or all of them.
Text bytes_to_text(const ByteSet& b);
inline Text to_text(const ByteSet& b) {
  return bytes_to_text(b);
}
ByteSet concat_bytes(std::initializer_list<const ByteSet*> parts);
template <class... Parts>
ByteSet concat_bytes(const ByteSet& first, const Parts&... rest) {
  return concat_bytes({&first, &rest...});
}
// The byte at 1-based position i, which must lie between 1 and the length; anything else is a
// programming error and throws std::out_of_range.
std::uint8_t byte_at(const ByteSet& b, int i);

}  // namespace quelvor
