// Memory advice on Windows: large pages need a privilege that a program does not hold by default,
// so the buffer is used as it is.
#include <cstddef>

#include "platform/large_buffer.h"

namespace quelvor::platform {

void advise_large_buffer(void* /*data*/, std::size_t /*size*/) noexcept {}

}  // namespace quelvor::platform
