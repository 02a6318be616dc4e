#include "core/windows_names.h"

#include <array>
#include <cstddef>

namespace quelvor {

namespace {

bool equal_ignoring_ascii_case(std::string_view a, std::string_view upper) noexcept {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char c = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 'a' + 'A') : a[i];
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

bool is_windows_device_name(std::string_view name) noexcept {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kDevices) {
    if (equal_ignoring_ascii_case(base, device)) return true;
  }
  return base.size() == 4 &&
         (equal_ignoring_ascii_case(base.substr(0, 3), "COM") ||
          equal_ignoring_ascii_case(base.substr(0, 3), "LPT")) &&
         base[3] >= '0' && base[3] <= '9';
}

}  // namespace quelvor
