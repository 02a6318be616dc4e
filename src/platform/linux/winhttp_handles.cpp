// The handles of the HTTP library stand-in: every session, connection and request handed out is
// enrolled here, so that a handle that was never given or is already closed is refused rather than
// followed.
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/linux/winhttp_io.h"
#include "platform/winhttp.h"

namespace quelvor::platform {
namespace winhttp {
namespace {

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_set<WinHttpObject*>& live_handles() {
  static std::unordered_set<WinHttpObject*> handles;
  return handles;
}

}  // namespace

WinHttpHandle enroll(std::unique_ptr<WinHttpObject> object) {
  const std::lock_guard lock(registry_mutex());
  live_handles().insert(object.get());
  return object.release();
}

WinHttpObject* live_object(WinHttpHandle handle) {
  if (handle == nullptr) return nullptr;
  const std::lock_guard lock(registry_mutex());
  if (live_handles().count(handle) == 0) return nullptr;
  return handle;
}

}  // namespace winhttp

bool WinHttpCloseHandle(WinHttpHandle handle) {
  std::unique_ptr<WinHttpObject> doomed;
  {
    const std::lock_guard lock(winhttp::registry_mutex());
    if (handle == nullptr || winhttp::live_handles().erase(handle) == 0) return false;
    doomed.reset(handle);
  }
  return true;
}

}  // namespace quelvor::platform
