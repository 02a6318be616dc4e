// The inside of the automation layer: what a component object implements and the components this
// build provides. Only the layer's own sources, and tests that watch or replace a component,
// include this header.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/automation.h"

namespace quelvor::platform {

enum class InvokeKind {
  kGet,     // read a property; the arguments index it
  kPut,     // write a property; the one argument is the new value
  kMethod,  // call a method, or read a property with the arguments, as late-bound callers do
};

class Component {
 public:
  Component() = default;
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;
  virtual ~Component() = default;

  // Reads, writes or calls the member `name` (ASCII, any letter case). Answers the result, the
  // empty value for a write or a call without one, or nothing when the member does not exist or
  // the access fails; a failed access changes nothing.
  virtual std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                        std::span<const Variant> args) = 0;
};

// Whether `name` spells `member`, ASCII letters in any case.
bool is_member(std::string_view name, std::string_view member) noexcept;

// The components of this build.
std::shared_ptr<Component> make_regexp();
std::shared_ptr<Component> make_stream();

}  // namespace quelvor::platform
