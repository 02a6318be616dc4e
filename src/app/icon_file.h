// The program's icon as a Windows icon file, for the program's resources.
#pragma once

#include <array>
#include <string>

namespace quelvor {

// The sizes the icon file holds: the small and large icons of the usual screen scales, and the
// large views of the file manager.
inline constexpr std::array<int, 8> kIconFileSizes = {16, 20, 24, 32, 40, 48, 64, 128};

// The bytes of an icon file with one 32-bit picture of the program's icon for each size (each
// from 1 to 256), in the order given.
std::string program_icon_file(const std::array<int, 8>& sizes = kIconFileSizes);

}  // namespace quelvor
