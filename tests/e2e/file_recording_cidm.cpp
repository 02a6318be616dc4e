// A stand-in of the download manager's hand-off library for the end-to-end tests of the terminal
// program: each call appends one line to the file named by QUELVOR_RECORDED_HAND_OFFS, with the
// ten arguments as the library receives them (texts as their bytes in brackets, a null pointer
// as "(null)"), separated by spaces. Answers 0, as a library that queued the download.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "job/hand_off_function.h"

namespace {

std::string argument(const char* text) {
  return text == nullptr ? "(null)" : "[" + std::string(text) + "]";
}

}  // namespace

extern "C" int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(const char* a1, const char* a2, const char* a3,
                                                    const char* a4, const char* a5, const char* a6,
                                                    const char* a7, const char* a8, const char* a9,
                                                    int a10) noexcept {
  const char* path = std::getenv("QUELVOR_RECORDED_HAND_OFFS");
  if (path == nullptr) return 1;
  const std::string line = argument(a1) + " " + argument(a2) + argument(a3) + argument(a4) +
                           argument(a5) + argument(a6) + " " + argument(a7) + " " + argument(a8) +
                           " " + argument(a9) + " " + std::to_string(a10) + "\n";
  std::FILE* file = std::fopen(path, "ab");
  if (file == nullptr) return 1;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}
