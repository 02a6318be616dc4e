/*
 * Implements the ByteSet helpers with 1-based positions. Zero or negative lengths and counts give
 * an empty set rather than an error; byte_at is the exception and throws on a bad index.
 */
#include "core/byte_set.h"

#include <algorithm>
#include <stdexcept>

namespace quelvor {

ByteSet::ByteSet(std::initializer_list<std::uint8_t> bytes) {
  bytes_.reserve(bytes.size());
  for (std::uint8_t b : bytes) bytes_.push_back(static_cast<char>(b));
}

int bytes_length(const ByteSet& b) noexcept {
  return static_cast<int>(b.size());
}

ByteSet bytes_left(const ByteSet& b, int n) {
  // A count beyond the length is clamped by substr, so bytes_left of abc with 5 gives abc.
  if (n <= 0) return {};
  return ByteSet(b.bytes().substr(0, static_cast<std::size_t>(n)));
}

ByteSet bytes_mid(const ByteSet& b, int start, int n) {
  // Worked in long long so that start - 1 and the count cannot overflow int. For abcdef, start 0
  // and n 3 give abc, and start 7 gives nothing.
  const long long length = static_cast<long long>(b.size());
  const long long p = std::clamp(static_cast<long long>(start) - 1, 0LL, length);
  const long long count = std::min(std::max(n, 0) * 1LL, length - p);
  if (count <= 0) return {};
  return ByteSet(b.bytes().substr(static_cast<std::size_t>(p), static_cast<std::size_t>(count)));
}

ByteSet blank_bytes(int n) {
  if (n <= 0) return {};
  return ByteSet(std::string(static_cast<std::size_t>(n), '\0'));
}

ByteSet bytes_from_memory(const void* address, int n) {
  if (n <= 0 || address == nullptr) return {};
  return ByteSet(std::string_view(static_cast<const char*>(address), static_cast<std::size_t>(n)));
}

ByteSet to_bytes(TextView t) {
  return ByteSet(t.bytes());
}

Text bytes_to_text(const ByteSet& b) {
  return Text::up_to_zero(b.bytes());
}

ByteSet concat_bytes(std::initializer_list<const ByteSet*> parts) {
  std::size_t total = 0;
  // The sizes are summed first so that the output is allocated once.
  for (const ByteSet* p : parts) total += p->size();
  std::string out;
  out.reserve(total);
  for (const ByteSet* p : parts) out.append(p->bytes());
  return ByteSet(std::move(out));
}

std::uint8_t byte_at(const ByteSet& b, int i) {
  if (i < 1) throw std::out_of_range("byte_at: index below 1");
  if (static_cast<std::size_t>(i) > b.size())
    throw std::out_of_range("byte_at: index past the end");
  return static_cast<std::uint8_t>(b.bytes()[static_cast<std::size_t>(i) - 1]);
}

}  // namespace quelvor
