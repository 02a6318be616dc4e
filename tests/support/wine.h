// Tests that only real Windows can confirm. Under Wine, some of the system's components fall short
// of Windows; a test whose expectations they do not meet skips itself there, saying why, and runs
// everywhere else.
#pragma once

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quelvor::testing {

// Whether the test program runs under Wine: its ntdll exports wine_get_version, Windows' does not.
inline bool under_wine() {
#if defined(_WIN32)
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace quelvor::testing

// Skips the running test under Wine, with the reason: where Wine's component differs from the
// system's.
#define QUELVOR_SKIP_UNDER_WINE(reason)                     \
  do {                                                      \
    if (::quelvor::testing::under_wine()) {                 \
      GTEST_SKIP() << "Wine differs from Windows: " reason; \
    }                                                       \
  } while (false)
