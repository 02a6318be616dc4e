#include "app/icon_file.h"

#include <cstdint>
#include <vector>

#include "app/program_icon.h"

namespace quelvor {
namespace {

constexpr std::size_t kDirectoryBytes = 6;
constexpr std::size_t kEntryBytes = 16;
constexpr std::size_t kBitmapHeaderBytes = 40;

void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// Bytes of one row of the 1-bit mask: whole 32-bit words.
std::size_t mask_row_bytes(int size) {
  return (static_cast<std::size_t>(size) + 31) / 32 * 4;
}

std::size_t image_bytes(int size) {
  const auto side = static_cast<std::size_t>(size);
  return kBitmapHeaderBytes + side * side * 4 + side * mask_row_bytes(size);
}

// A device-independent bitmap as icon files hold it: the height counts the colour rows and the
// mask rows, both bottom-up; colours are B, G, R, A with straight alpha; the mask marks the fully
// transparent pixels for systems that draw without alpha.
void put_image(std::string& out, int size) {
  const std::vector<std::uint32_t> pixels = draw_program_icon(size);
  const auto side = static_cast<std::uint32_t>(size);
  put32(out, kBitmapHeaderBytes);
  put32(out, side);
  put32(out, side * 2);
  put16(out, 1);   // planes
  put16(out, 32);  // bits per pixel
  put32(out, 0);   // no compression
  put32(out, static_cast<std::uint32_t>(image_bytes(size) - kBitmapHeaderBytes));
  for (int i = 0; i < 4; ++i) put32(out, 0);  // resolution and palette: unused
  for (int row = size - 1; row >= 0; --row) {
    for (int column = 0; column < size; ++column) {
      put32(out, pixels[static_cast<std::size_t>(row * size + column)]);
    }
  }
  for (int row = size - 1; row >= 0; --row) {
    std::string bits(mask_row_bytes(size), '\0');
    for (int column = 0; column < size; ++column) {
      if ((pixels[static_cast<std::size_t>(row * size + column)] >> 24) == 0) {
        bits[static_cast<std::size_t>(column / 8)] |= static_cast<char>(0x80 >> (column % 8));
      }
    }
    out += bits;
  }
}

}  // namespace

std::string program_icon_file(const std::array<int, 8>& sizes) {
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(sizes.size()));
  std::size_t offset = kDirectoryBytes + kEntryBytes * sizes.size();
  for (const int size : sizes) {
    const auto side = static_cast<std::uint32_t>(size == 256 ? 0 : size);  // 0 means 256
    out += static_cast<char>(side);
    out += static_cast<char>(side);
    out += '\0';  // no palette
    out += '\0';  // reserved
    put16(out, 1);
    put16(out, 32);
    put32(out, static_cast<std::uint32_t>(image_bytes(size)));
    put32(out, static_cast<std::uint32_t>(offset));
    offset += image_bytes(size);
  }
  for (const int size : sizes) put_image(out, size);
  return out;
}

}  // namespace quelvor
