// A stand-in of the download manager's hand-off library that records every call, so tests can
// check the arguments exactly as a real library would receive them.
#include <string>
#include <vector>

#include "job/hand_off_function.h"

namespace {

std::vector<std::string>& calls() {
  static std::vector<std::string> recorded;
  return recorded;
}

std::string argument(const char* text) {
  return text == nullptr ? "(null)" : "[" + std::string(text) + "]";
}

}  // namespace

extern "C" {

int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(const char* a1, const char* a2, const char* a3,
                                         const char* a4, const char* a5, const char* a6,
                                         const char* a7, const char* a8, const char* a9,
                                         int a10) noexcept {
  calls().push_back(argument(a1) + argument(a2) + argument(a3) + argument(a4) + argument(a5) +
                    argument(a6) + argument(a7) + argument(a8) + argument(a9) +
                    std::to_string(a10));
  return 0;
}

// What the tests read back, exported like the hand-off function.
QUELVOR_HAND_OFF_EXPORT int recorded_count() {
  return static_cast<int>(calls().size());
}

QUELVOR_HAND_OFF_EXPORT const char* recorded_call(int i) {
  return calls().at(static_cast<std::size_t>(i)).c_str();
}

}  // extern "C"
