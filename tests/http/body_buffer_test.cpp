// The body buffer's growth: a little ahead of what has arrived, whatever length is announced, and
// never past its limit.
#include "http/body_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace quelvor {
namespace {

// Fills `total` bytes in blocks of `block`, checking after each that the buffer holds no more
// than twice what has arrived (or the first reservation).
void fill(BodyBuffer& buffer, std::size_t total, std::size_t block) {
  std::size_t done = 0;
  while (done < total) {
    const std::size_t n = std::min(block, total - done);
    const std::span<char> room = buffer.room(n);
    EXPECT_EQ(room.size(), n);
    std::memset(room.data(), 'x', room.size());
    buffer.commit(room.size());
    done += n;
    EXPECT_LE(buffer.capacity(), std::max(2 * done, BodyBuffer::kFirstReservation) + 64)
        << "after " << done << " bytes";
  }
}

TEST(BodyBuffer, GrowsWithWhatArrivesNotWithWhatIsAnnounced) {
  struct Case {
    std::uint64_t announced;
    std::size_t arriving;
    std::size_t block;
  };
  const Case cases[] = {
      {0, 10, 10},
      {10, 10, 10},
      {0xFFFFFFFFu, 10, 10},             // 4 GB announced, 10 bytes sent
      {std::uint64_t{1} << 40, 10, 10},  // beyond 32 bits
      {3u << 20, 3u << 20, 64 * 1024},   // an honest large body
      {100, 5u << 20, 256 * 1024},       // more arrives than announced
      {0, 2u << 20, 1},                  // byte by byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "announced " << c.announced << ", arriving " << c.arriving);
    BodyBuffer buffer(c.announced);
    fill(buffer, c.arriving, c.block);
    EXPECT_EQ(buffer.size(), c.arriving);
    const std::string bytes = buffer.take();
    EXPECT_EQ(bytes, std::string(c.arriving, 'x'));
    EXPECT_EQ(buffer.size(), 0u);
  }
}

TEST(BodyBuffer, RoomShrinksAtTheLimitAndThenIsEmpty) {
  BodyBuffer buffer;
  std::size_t done = 0;
  while (!buffer.full()) {
    const std::span<char> room = buffer.room(3u << 20);
    ASSERT_FALSE(room.empty());
    buffer.commit(room.size());
    done += room.size();
  }
  EXPECT_EQ(done, BodyBuffer::kMaxBytes);
  EXPECT_TRUE(buffer.room(1).empty());
  EXPECT_EQ(buffer.size(), BodyBuffer::kMaxBytes);
}

TEST(BodyBuffer, OnlyCommittedBytesCount) {
  BodyBuffer buffer;
  std::span<char> room = buffer.room(8);
  std::memcpy(room.data(), "abcdefgh", 8);
  buffer.commit(3);  // a short read
  room = buffer.room(2);
  std::memcpy(room.data(), "XY", 2);
  buffer.commit(2);
  EXPECT_EQ(buffer.take(), "abcXY");
}

}  // namespace
}  // namespace quelvor
