// Large-page advice on Linux: transparent huge pages for the aligned middle of the buffer.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

#include "platform/large_buffer.h"

namespace quelvor::platform {

void advise_large_buffer(void* data, std::size_t size) noexcept {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
  if (data == nullptr || last <= first) return;
  // Only advice: a system without transparent huge pages refuses it, and that is fine.
  static_cast<void>(madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

}  // namespace quelvor::platform
