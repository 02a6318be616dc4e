// A stand-in of the hand-off library for the Windows program's tests: appends each call to
// cidm_calls.txt in the current folder, one line per call, every text argument in brackets and
// the number last, so that a test can check the hand-offs as the library received them.
#include <cstdio>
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
  const std::string line = argument(a1) + argument(a2) + argument(a3) + argument(a4) +
                           argument(a5) + argument(a6) + argument(a7) + argument(a8) +
                           argument(a9) + std::to_string(a10) + "\n";
  std::FILE* file = std::fopen("cidm_calls.txt", "ab");
  if (file == nullptr) return 1;
  std::fwrite(line.data(), 1, line.size(), file);
  std::fclose(file);
  return 0;
}
