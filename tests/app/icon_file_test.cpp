/*
 * Checks the icon file from program_icon_file: a header and one 16-byte directory entry per size,
 * then the pictures back to back in entry order, each a 40-byte bitmap header, 32-bit colour rows
 * bottom up and a 1-bit mask, compared with draw_program_icon; a second test compares the file
 * kept in the source tree with a fresh build.
 */
#include "app/icon_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "app/program_icon.h"

namespace quelvor {
namespace {

// Little-endian reads of 16 and 32 bits from the file bytes.
std::uint32_t read16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t read32(const std::string& bytes, std::size_t at) {
  return read16(bytes, at) | read16(bytes, at + 2) << 16;
}

TEST(IconFile, EveryPictureWhereItsEntrySaysWithTheDrawnPixels) {
  const std::string file = program_icon_file();
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(read16(file, 0), 0u);
  EXPECT_EQ(read16(file, 2), 1u);
  ASSERT_EQ(read16(file, 4), kIconFileSizes.size());
  // The first picture sits right after the directory: with two sizes, 6 + 32 = 38.
  std::size_t expected_offset = 6 + 16 * kIconFileSizes.size();
  for (std::size_t i = 0; i < kIconFileSizes.size(); ++i) {
    const int size = kIconFileSizes[i];
    SCOPED_TRACE(size);
    const std::size_t entry = 6 + 16 * i;
    EXPECT_EQ(static_cast<unsigned char>(file[entry]), size);
    EXPECT_EQ(static_cast<unsigned char>(file[entry + 1]), size);
    EXPECT_EQ(read16(file, entry + 6), 32u);
    const std::uint32_t length = read32(file, entry + 8);
    const std::uint32_t offset = read32(file, entry + 12);
    // Each offset must follow on exactly from the previous picture, and the check after the loop
    // makes sure nothing trails the last one.
    ASSERT_EQ(offset, expected_offset);
    ASSERT_LE(std::size_t{offset} + length, file.size());
    expected_offset += length;

    // Header: the height counts colour and mask rows; then the colour rows from the bottom.
    EXPECT_EQ(read32(file, offset), 40u);
    EXPECT_EQ(read32(file, offset + 4), static_cast<std::uint32_t>(size));
    EXPECT_EQ(read32(file, offset + 8), static_cast<std::uint32_t>(2 * size));
    const std::vector<std::uint32_t> pixels = draw_program_icon(size);
    const auto side = static_cast<std::size_t>(size);
    const std::size_t colours = offset + 40;
    // Stored rows run bottom up, so the first stored pixel is the drawing's bottom-left one and
    // the last stored is the top row's last.
    EXPECT_EQ(read32(file, colours), pixels[(side - 1) * side]);                 // bottom left
    EXPECT_EQ(read32(file, colours + (side * side - 1) * 4), pixels[side - 1]);  // top right
    // The mask marks the transparent corner, not the opaque middle.
    const std::size_t mask = colours + side * side * 4;
    EXPECT_EQ(static_cast<unsigned char>(file[mask]) & 0x80, 0x80);
    // Mask rows are padded to 32-bit words: at size 32 a row is 4 bytes, the middle row starts 64
    // bytes in, and pixel 16 is bit 0x80 of its byte 2.
    const std::size_t middle_row = mask + side / 2 * ((side + 31) / 32 * 4);
    EXPECT_EQ(static_cast<unsigned char>(file[middle_row + side / 16]) & (0x80 >> (side / 2 % 8)),
              0);
  }
  EXPECT_EQ(expected_offset, file.size());
}

// The icon kept for the Windows resources is remade with tools/program-icon when the drawing
// changes.
TEST(IconFile, TheKeptFileMatchesTheDrawing) {
  std::ifstream kept(QUELVOR_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(kept) << QUELVOR_ICON_FILE;
  const std::string bytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(bytes == program_icon_file())
      << "remake it: write_icon_file src/platform/quelvor.ico";
}

}  // namespace
}  // namespace quelvor
