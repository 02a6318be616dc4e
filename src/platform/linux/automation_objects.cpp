// The automation layer of this build: the per-thread initialisation count and the table of the
// components it provides.
#include <memory>
#include <string_view>

#include "platform/automation.h"
#include "platform/shared/automation_component.h"

namespace quelvor::platform {
namespace {

thread_local int initialization_count = 0;

struct Registration {
  std::string_view prog_id;
  std::shared_ptr<Component> (*make)();
};

constexpr Registration kRegistry[] = {
    {"VBScript.RegExp", make_regexp},
    {"Adodb.Stream", make_stream},
};

}  // namespace

long CoInitialize(void* reserved) noexcept {
  if (reserved != nullptr) return -1;
  return initialization_count++ > 0 ? 1 : 0;
}

void CoUninitialize() noexcept {
  --initialization_count;
}

int com_initialization_count() noexcept {
  return initialization_count;
}

Dispatch create_object(std::string_view prog_id) {
  if (initialization_count <= 0) return {};
  for (const Registration& r : kRegistry) {
    if (is_member(prog_id, r.prog_id)) return Dispatch(r.make());
  }
  return {};
}

}  // namespace quelvor::platform
