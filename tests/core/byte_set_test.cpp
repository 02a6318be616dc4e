/*
 * Checks the ByteSet helpers: cutting with 1-based positions clipped to the data, blank and joined
 * sets, conversion to and from Text and raw memory, and indexed reads that throw when out of
 * range.
 */
#include "core/byte_set.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/printers.h"

namespace quelvor {
namespace {

TEST(ByteSetOps, CutWithClipping) {
  const ByteSet five{1, 2, 3, 4, 5};
  struct Case {
    const char* name;
    ByteSet got;
    ByteSet want;
  };
  // Positions count from 1 and are clipped rather than rejected: bytes_mid(five, 2, 2) starts at
  // the second byte for {2, 3}, a start of 0 or -5 is read as 1, and a count of 9 from position 5
  // keeps only the last byte.
  const Case cases[] = {
      {"left beyond length", bytes_left(five, 9), five},
      {"left negative", bytes_left(five, -1), {}},
      {"left 2", bytes_left(five, 2), {1, 2}},
      {"mid 2,2", bytes_mid(five, 2, 2), {2, 3}},
      {"mid start 0 counts as 1", bytes_mid(five, 0, 2), {1, 2}},
      {"mid start negative", bytes_mid(five, -5, 1), {1}},
      {"mid runs past end", bytes_mid(five, 5, 9), {5}},
      {"mid start past end", bytes_mid(five, 7, 1), {}},
      {"mid negative n", bytes_mid(five, 2, -1), {}},
      {"blank 0", blank_bytes(0), {}},
      {"blank negative", blank_bytes(-3), {}},
      {"blank 3", blank_bytes(3), {0, 0, 0}},
      {"concat two empty", concat_bytes(ByteSet{}, ByteSet{}), {}},
      {"concat empty and bytes", concat_bytes(ByteSet{}, ByteSet{1, 2}), {1, 2}},
      {"concat three", concat_bytes(ByteSet{1}, ByteSet{0}, ByteSet{2, 3}), {1, 0, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.got, c.want);
    // bytes_length must report the same count the vector holds.
    EXPECT_EQ(bytes_length(c.got), static_cast<int>(c.want.size()));
  }
}

TEST(ByteSetOps, TextsInAndOut) {
  EXPECT_EQ(bytes_length(to_bytes("hello")), 5);
  EXPECT_EQ(bytes_length(to_bytes("")), 0);
  // bytes_to_text stops at the first zero byte, while to_text carries high bytes over unchanged.
  EXPECT_EQ(bytes_to_text(ByteSet{0x41, 0x00, 0x42}), Text("A"));
  EXPECT_EQ(bytes_to_text(ByteSet{0x00, 0x41}), Text(""));
  EXPECT_EQ(bytes_to_text(ByteSet{}), Text(""));
  EXPECT_EQ(to_text(ByteSet{0xD6, 0xD0}), Text("\xD6\xD0"));

  const char memory[] = {'a', '\0', 'b'};
  EXPECT_EQ(bytes_from_memory(memory, 3), (ByteSet{'a', 0, 'b'}));
  EXPECT_EQ(bytes_from_memory(memory, 0), ByteSet{});
}

TEST(ByteSetOps, ByteAtChecksItsIndex) {
  const ByteSet b{7, 0, 9};
  EXPECT_EQ(byte_at(b, 1), 7);
  EXPECT_EQ(byte_at(b, 2), 0);
  EXPECT_EQ(byte_at(b, 3), 9);
  EXPECT_THROW(byte_at(b, 0), std::out_of_range);
  EXPECT_THROW(byte_at(b, 4), std::out_of_range);
}

}  // namespace
}  // namespace quelvor
