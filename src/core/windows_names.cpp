/*
 * Cuts the name at its first dot and drops the spaces before it, then compares the rest, ignoring
 * letter case, with the fixed device names.
 */
#include "core/windows_names.h"

#include <array>

#include "core/ascii.h"

namespace quelvor {

bool is_windows_device_name(std::string_view name) noexcept {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"CON", "PRN",    "AUX",
                                                               "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kDevices) {
    if (ascii::equal_ignoring_case(base, device)) return true;
  }
  // Exactly four bytes, so "COM10" is not a device name.
  return base.size() == 4 &&
         (ascii::equal_ignoring_case(base.substr(0, 3), "COM") ||
          ascii::equal_ignoring_case(base.substr(0, 3), "LPT")) &&
         ascii::is_digit(base[3]);
}

}  // namespace quelvor
