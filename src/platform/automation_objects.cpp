// The automation layer's objects: the per-thread initialisation count, the table of ProgIDs and
// member access through a handle.
#include <algorithm>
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

// Per thread, so one thread's CoInitialize never lets another thread create objects; it starts at
// 0, so every thread must call CoInitialize before create_object.
thread_local int initialization_count = 0;

char lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A component this build provides; `make` returns a new object on each call.
struct Registration {
  std::string_view prog_id;
  std::shared_ptr<Component> (*make)();
};

constexpr Registration kRegistry[] = {
    {"VBScript.RegExp", make_regexp},
    {"Adodb.Stream", make_stream},
};

// One registered override; `owner` identifies the ComponentOverride whose destructor removes it.
struct Override {
  const ComponentOverride* owner;
  std::string prog_id;
  ComponentOverride::Factory make;
};

std::mutex overrides_mutex;
std::vector<Override> overrides;

// The factory of the latest override for `prog_id`, if there is one.
std::optional<ComponentOverride::Factory> override_for(std::string_view prog_id) {
  const std::lock_guard lock(overrides_mutex);
  // Newest first, so the override made last wins.
  for (auto o = overrides.rbegin(); o != overrides.rend(); ++o) {
    if (is_member(prog_id, o->prog_id)) return o->make;
  }
  return std::nullopt;
}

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

long CoInitialize(void* reserved) noexcept {
  // A non-null argument answers -1 and leaves the count as it was.
  if (reserved != nullptr) return -1;
  // Post-increment: a count of 0 answers 0 and becomes 1; a count above 0 answers 1; a count of -1
  // also answers 0 and becomes 0.
  return initialization_count++ > 0 ? 1 : 0;
}

void CoUninitialize() noexcept {
  --initialization_count;
}

int com_initialization_count() noexcept {
  return initialization_count;
}

ComponentOverride::ComponentOverride(std::string prog_id, Factory make) {
  const std::lock_guard lock(overrides_mutex);
  overrides.push_back({this, std::move(prog_id), std::move(make)});
}

ComponentOverride::~ComponentOverride() {
  const std::lock_guard lock(overrides_mutex);
  std::erase_if(overrides, [this](const Override& o) { return o.owner == this; });
}

Dispatch create_object(std::string_view prog_id) {
  // A count of 0 or less refuses creation; e.g. after one CoInitialize and one CoUninitialize the
  // count is 0 and the handle is empty.
  if (initialization_count <= 0) return {};
  // Overrides come before the table, so a test can replace a component this build provides.
  if (std::optional<ComponentOverride::Factory> make = override_for(prog_id)) {
    return Dispatch((*make)());
  }
  // Matching ignores letter case, so "adodb.stream" gives a stream object.
  for (const Registration& r : kRegistry) {
    if (is_member(prog_id, r.prog_id)) return Dispatch(r.make());
  }
  return {};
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
