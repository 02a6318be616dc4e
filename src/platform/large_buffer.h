// Memory advice for the buffer a response body is read into.
#pragma once

#include <cstddef>

namespace quelvor::platform {

// Asks the system to back the whole 2 MiB blocks within the `size` bytes at `data` with large
// pages where it offers them, so that filling a large buffer takes far fewer page faults. What
// the buffer holds is not touched; without such pages this does nothing.
void advise_large_buffer(void* data, std::size_t size) noexcept;

}  // namespace quelvor::platform
