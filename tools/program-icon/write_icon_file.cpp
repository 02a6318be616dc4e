// Writes the program's icon file, kept with the sources for the Windows resources:
//   write_icon_file src/platform/quelvor.ico
// The icon test fails when the kept file no longer matches the drawing.
#include <cstdio>
#include <string>

#include "app/icon_file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  const std::string bytes = quelvor::program_icon_file();
  std::FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (std::fclose(file) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
