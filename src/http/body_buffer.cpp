#include "http/body_buffer.h"

#include <algorithm>
#include <utility>

#include "platform/large_buffer.h"

namespace quelvor {

namespace {

// A buffer this large is asked to live in large pages, which makes filling it far cheaper.
constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

}  // namespace

std::span<char> BodyBuffer::room(std::size_t wanted) {
  bytes_.resize(filled_);
  const std::size_t n = std::min(wanted, kMaxBytes - std::min(filled_, kMaxBytes));
  if (n == 0) return {};
  const std::size_t needed = filled_ + n;
  if (needed > bytes_.capacity()) {
    // Double what is there (at first, up to a little of what is announced), and stop at the
    // announced length when the body stays within it: never more than twice what has arrived.
    std::size_t want = std::max(needed, bytes_.capacity() * 2);
    if (!grown_ && announced_ > needed) {
      want = std::max<std::size_t>(
          needed, static_cast<std::size_t>(std::min<std::uint64_t>(announced_, kFirstReservation)));
    } else if (announced_ >= needed && announced_ < want) {
      want = static_cast<std::size_t>(announced_);
    }
    bytes_.reserve(std::min(want, kMaxBytes));
    grown_ = true;
    if (bytes_.capacity() >= kLargeBuffer) {
      platform::advise_large_buffer(bytes_.data(), bytes_.capacity());
    }
  }
  bytes_.resize(needed);
  return {bytes_.data() + filled_, n};
}

void BodyBuffer::commit(std::size_t n) noexcept {
  filled_ = std::min(filled_ + n, bytes_.size());
}

std::string BodyBuffer::take() noexcept {
  bytes_.resize(filled_);
  filled_ = 0;
  return std::exchange(bytes_, std::string());
}

}  // namespace quelvor
