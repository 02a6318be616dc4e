// The program's icon, drawn at start-up: an open book on a blue tile with a download arrow
// pointing into it; and the downloads window's, of the same family.
#pragma once

#include <cstdint>
#include <vector>

namespace quelvor {

// A square picture of `size` × `size` pixels (size above 0), 0xAARRGGBB with straight alpha,
// row by row from the top; transparent around the rounded tile.
std::vector<std::uint32_t> draw_program_icon(int size);

// The downloads window's icon, of the same family: the tile and the arrow over three progress
// bars. The same form as draw_program_icon.
std::vector<std::uint32_t> draw_downloads_icon(int size);

}  // namespace quelvor
