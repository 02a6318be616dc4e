// Late-bound components, shaped like COM automation: an object is made from a ProgID and its
// members are read, written and called by name with automation values. Nothing here reports an
// error: every failure (no such ProgID, no such member, a call that fails, an argument of the
// wrong kind) answers the empty value or false.
//
// This build provides the components "VBScript.RegExp" and "Adodb.Stream" itself. COM's apartment
// initialisation is kept as a per-thread count, and, as COM does, an object can only be created
// on a thread whose count is above zero; objects already made keep working whatever the count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/byte_set.h"

namespace quelvor::platform {

// The object behind a Dispatch handle; each implementation of this layer defines it.
class Component;

// A reference to a component object. Copies share the object, which lives as long as any handle
// to it; resetting a handle (assigning {}) releases its reference.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(std::shared_ptr<Component> object) noexcept : object_(std::move(object)) {}

  explicit operator bool() const noexcept { return object_ != nullptr; }
  Component* component() const noexcept { return object_.get(); }

  // Handles are equal when they refer to the same object.
  friend bool operator==(const Dispatch& a, const Dispatch& b) noexcept = default;

 private:
  std::shared_ptr<Component> object_;
};

// An automation value: empty, a UTF-16 string, a boolean, a 4-byte integer, an 8-byte real, an
// array of bytes or an object reference.
class Variant {
 public:
  enum class Type { kEmpty, kString, kBool, kInt32, kDouble, kBytes, kObject };

  Variant() = default;
  explicit Variant(std::u16string s) : value_(std::move(s)) {}
  explicit Variant(const char16_t* s) : value_(std::u16string(s)) {}
  // A narrow string would otherwise become a boolean.
  explicit Variant(const char*) = delete;
  explicit Variant(bool b) noexcept : value_(b) {}
  explicit Variant(std::int32_t i) noexcept : value_(i) {}
  explicit Variant(double d) noexcept : value_(d) {}
  explicit Variant(ByteSet bytes) : value_(std::move(bytes)) {}
  explicit Variant(Dispatch object) noexcept : value_(std::move(object)) {}

  Type type() const noexcept { return static_cast<Type>(value_.index()); }
  bool empty() const noexcept { return type() == Type::kEmpty; }

  // The value when it is held as T (std::u16string, bool, std::int32_t, double, ByteSet or
  // Dispatch), otherwise null.
  template <class T>
  const T* get() const noexcept {
    return std::get_if<T>(&value_);
  }

  friend bool operator==(const Variant& a, const Variant& b) = default;

 private:
  // Alternatives in the order of Type.
  std::variant<std::monostate, std::u16string, bool, std::int32_t, double, ByteSet, Dispatch>
      value_;
};

// Conversions between kinds as automation performs them when a value is asked for as another
// kind. Empty converts to "", 0 and false; a boolean is -1 or 0 as a number and "-1" or "0" as a
// string; a real becomes an integer by rounding half to even and must fit in 32 bits; a string
// converts to a number when it holds one (blanks around it allowed) and to a boolean when it
// holds a number or "True" or "False" in any letter case. Byte arrays and objects convert to
// nothing else.
std::optional<std::u16string> to_string(const Variant& v);
std::optional<double> to_double(const Variant& v);
std::optional<std::int32_t> to_int32(const Variant& v);
std::optional<bool> to_bool(const Variant& v);

// COM initialisation of the calling thread, counted per thread. CoInitialize answers 0 for the
// first call on a thread and 1 when the thread was initialised already; the argument is reserved
// and must be null. Each CoUninitialize takes one away; the count may go below zero, so that an
// unmatched call shows.
long CoInitialize(void* reserved = nullptr) noexcept;
void CoUninitialize() noexcept;
// The calling thread's count: calls of CoInitialize minus calls of CoUninitialize.
int com_initialization_count() noexcept;

// A new object of the component registered as `prog_id` (letter case does not matter), or an
// empty handle when there is none or the thread is not initialised.
Dispatch create_object(std::string_view prog_id);

// Where component objects come from: create_object's work as an interface, so that a test can
// watch how a component is driven or make one missing.
class ObjectFactory {
 public:
  ObjectFactory() = default;
  ObjectFactory(const ObjectFactory&) = default;
  ObjectFactory& operator=(const ObjectFactory&) = default;
  virtual ~ObjectFactory() = default;
  // As create_object does.
  virtual Dispatch create_object(std::string_view prog_id) = 0;
};

// The components of this build, made by create_object.
class SystemObjects final : public ObjectFactory {
 public:
  Dispatch create_object(std::string_view prog_id) override {
    return ::quelvor::platform::create_object(prog_id);
  }
};

// One SystemObjects for whoever needs a factory to live as long as the program; it holds nothing.
inline ObjectFactory& system_objects() {
  static SystemObjects objects;
  return objects;
}

// Member access by name, letter case ignored. get_property reads a property; put_property
// writes one and tells whether the write took effect; invoke_method calls a method, or reads a
// property with the given arguments (an indexed one such as a collection's "Item"), and answers
// its result (empty for a method without one). An empty handle fails every call.
Variant get_property(const Dispatch& object, std::string_view name);
bool put_property(const Dispatch& object, std::string_view name, const Variant& value);
Variant invoke_method(const Dispatch& object, std::string_view name,
                      const std::vector<Variant>& args = {});

}  // namespace quelvor::platform
