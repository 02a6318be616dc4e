// The built hand-off library (CIDM_LIBRARY, the path of CIDM.so), loaded once, and its function.
#pragma once

#include <dlfcn.h>

#include "job/hand_off_function.h"

namespace quelvor::cidm::testing {

// The exported hand-off function of the built library; null when it cannot be loaded.
inline HandOffFunction library_function() {
  static const HandOffFunction function = []() -> HandOffFunction {
    void* library = ::dlopen(CIDM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    // The name spelled out, so that the test checks it apart from the program's constant.
    return reinterpret_cast<HandOffFunction>(::dlsym(library, "sendToIdm_xyyx"));
  }();
  return function;
}

}  // namespace quelvor::cidm::testing
