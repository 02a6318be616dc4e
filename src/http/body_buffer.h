// The buffer a response body is read into: it grows a little ahead of what has arrived and never
// past a fixed limit, so that neither an announced length nor an endless body can take the
// program's memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quelvor {

class BodyBuffer {
 public:
  // The most a body may hold: far above any real page, and safe in a 32-bit process, which holds
  // the body, a copy of it and the page text at once.
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  // What is reserved before anything has arrived, at most.
  static constexpr std::size_t kFirstReservation = std::size_t{1} << 20;

  // `announced`: the length the response announces, 0 when it announces none. It is a hint only:
  // the buffer grows towards it by doubling, never by reserving it at once.
  explicit BodyBuffer(std::uint64_t announced = 0) noexcept : announced_(announced) {}

  // Room for at most `wanted` more bytes behind those held, fewer when the limit is near; empty
  // once the buffer holds kMaxBytes. Fill a prefix of it, then commit that many bytes.
  std::span<char> room(std::size_t wanted);
  // `n` bytes of the last room given were filled.
  void commit(std::size_t n) noexcept;

  bool full() const noexcept { return bytes_.size() >= kMaxBytes; }
  std::size_t size() const noexcept { return bytes_.size(); }
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  // The bytes held; the buffer is empty afterwards.
  std::string take() noexcept;

 private:
  std::string bytes_;
  std::size_t filled_ = 0;  // of bytes_.size(), the bytes committed
  std::uint64_t announced_ = 0;
  bool grown_ = false;  // the first reservation has been made
};

}  // namespace quelvor
