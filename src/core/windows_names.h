// The names Windows keeps for devices, shared by every place that makes or checks a file or
// folder name.
#pragma once

#include <string_view>

namespace quelvor {

// Whether Windows takes a file or folder called `name` for a device instead: CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0 to COM9 and LPT0 to LPT9, in any letter case, also with an extension
// ("nul.mp3") and with spaces before it ("COM1 .txt"). Only ASCII bytes can match, so the name
// may be in code page 936 or in UTF-8.
bool is_windows_device_name(std::string_view name) noexcept;

}  // namespace quelvor
