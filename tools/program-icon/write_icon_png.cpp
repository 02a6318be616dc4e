// Writes the program's icon as a PNG picture of one size, for the desktop entry of the Linux
// release archive:
//   write_icon_png SIZE FILE
// The picture is the drawn icon itself, 8-bit RGBA with straight alpha, as the icon themes hold it.
#include <png.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "app/program_icon.h"

namespace {

// The icon themes' sizes go up to 512; the drawing takes any size above 0.
constexpr int kLargestSize = 1024;

bool parse_size(std::string_view text, int& size) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, size);
  return error == std::errc{} && stop == end && size >= 1 && size <= kLargestSize;
}

// 0xAARRGGBB pixels as R, G, B, A bytes, row by row from the top.
std::vector<png_byte> rgba_bytes(const std::vector<std::uint32_t>& pixels) {
  std::vector<png_byte> bytes;
  bytes.reserve(pixels.size() * 4);
  for (const std::uint32_t pixel : pixels) {
    bytes.push_back(static_cast<png_byte>((pixel >> 16) & 0xFF));
    bytes.push_back(static_cast<png_byte>((pixel >> 8) & 0xFF));
    bytes.push_back(static_cast<png_byte>(pixel & 0xFF));
    bytes.push_back(static_cast<png_byte>((pixel >> 24) & 0xFF));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  int size = 0;
  if (argc != 3 || !parse_size(argv[1], size)) {
    std::fprintf(stderr, "usage: %s SIZE FILE  (SIZE from 1 to %d)\n", argv[0], kLargestSize);
    return 2;
  }
  const std::vector<png_byte> bytes = rgba_bytes(quelvor::draw_program_icon(size));

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(size);
  image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, argv[2], 0, bytes.data(), 0, nullptr) == 0) {
    std::fprintf(stderr, "%s: %s\n", argv[2], image.message);
    return 1;
  }
  return 0;
}
