// The part of the automation layer that is the same on every platform: member names and member
// access through a handle.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "platform/automation.h"
#include "platform/shared/automation_component.h"

namespace quelvor::platform {
namespace {

Variant answer(const std::optional<Variant>& result) {
  return result ? *result : Variant();
}

}  // namespace

bool is_member(std::string_view name, std::string_view member) noexcept {
  return ascii::equal_ignoring_case(name, member);
}

Variant get_property(const Dispatch& object, std::string_view name) {
  if (!object) return {};
  return answer(object.component()->invoke(name, InvokeKind::kGet, {}));
}

bool put_property(const Dispatch& object, std::string_view name, const Variant& value) {
  if (!object) return false;
  return object.component()->invoke(name, InvokeKind::kPut, std::span(&value, 1)).has_value();
}

Variant invoke_method(const Dispatch& object, std::string_view name,
                      const std::vector<Variant>& args) {
  if (!object) return {};
  return answer(object.component()->invoke(name, InvokeKind::kMethod, args));
}

}  // namespace quelvor::platform
