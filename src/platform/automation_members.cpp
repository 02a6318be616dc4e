// The part of the automation layer that is the same on every platform: member names, the
// component overrides of tests, and member access through a handle.
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/automation_component.h"

namespace quelvor::platform {
namespace {

// Lowers ASCII capitals only; every other byte, including the bytes of multibyte text, passes
// unchanged.
char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One registered override; `owner` lets the destructor of its ComponentOverride find and remove
// exactly its own entries, even when several overrides share a ProgID.
struct Override {
  const ComponentOverride* owner;
  std::string prog_id;
  ComponentOverride::Factory make;
};

// Guards `overrides`, which can be added to, removed from and searched on any thread.
std::mutex overrides_mutex;
std::vector<Override> overrides;

// Turns a component's nullopt (no such member, or a failed call) into the empty value.
Variant answer(const std::optional<Variant>& result) {
  return result ? *result : Variant();
}

}  // namespace

bool is_member(std::string_view name, std::string_view member) noexcept {
  if (name.size() != member.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (lower(name[i]) != lower(member[i])) return false;
  }
  return true;
}

ComponentOverride::ComponentOverride(std::string prog_id, Factory make) {
  const std::lock_guard lock(overrides_mutex);
  overrides.push_back({this, std::move(prog_id), std::move(make)});
}

ComponentOverride::~ComponentOverride() {
  const std::lock_guard lock(overrides_mutex);
  std::erase_if(overrides, [this](const Override& o) { return o.owner == this; });
}

// Searches from the newest entry, so the latest override made for a ProgID is used until it is
// destroyed.
std::optional<ComponentOverride::Factory> override_for(std::string_view prog_id) {
  const std::lock_guard lock(overrides_mutex);
  for (auto o = overrides.rbegin(); o != overrides.rend(); ++o) {
    if (is_member(prog_id, o->prog_id)) return o->make;
  }
  return std::nullopt;
}

Variant get_property(const Dispatch& object, std::string_view name) {
  if (!object) return {};
  return answer(object.component()->invoke(name, InvokeKind::kGet, {}));
}

bool put_property(const Dispatch& object, std::string_view name, const Variant& value) {
  if (!object) return false;
  // Any answer, even the empty value, counts as a write that took effect; only nullopt is failure.
  return object.component()->invoke(name, InvokeKind::kPut, std::span(&value, 1)).has_value();
}

Variant invoke_method(const Dispatch& object, std::string_view name,
                      const std::vector<Variant>& args) {
  if (!object) return {};
  return answer(object.component()->invoke(name, InvokeKind::kMethod, args));
}

}  // namespace quelvor::platform
