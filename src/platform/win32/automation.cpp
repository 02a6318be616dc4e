// The automation layer on COM: objects are made from their ProgID by the system's component
// registry, and members are reached through IDispatch by name, with VARIANT and SAFEARRAY
// carrying the values. The per-thread count mirrors the thread's COM initialisation.
#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation.h"
#include "platform/shared/automation_component.h"

namespace quelvor::platform {
namespace {

// Successful CoInitialize calls minus CoUninitialize calls on this thread; create_object refuses
// to make objects while it is zero or below.
thread_local int initialization_count = 0;

std::wstring widen_ascii(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// A VARIANT that clears itself.
struct OwnedVariant {
  // Initialised by VariantInit so the VariantClear in the destructor is valid even if nothing was
  // stored; copying is deleted so one VARIANT is never cleared twice.
  VARIANT value;
  OwnedVariant() noexcept { ::VariantInit(&value); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  ~OwnedVariant() { ::VariantClear(&value); }
};

// An object reached through IDispatch; holds one reference to it.
class ComComponent final : public Component {
 public:
  // Takes over the reference the caller already holds without AddRef; the Release in the
  // destructor balances it.
  explicit ComComponent(IDispatch* object) noexcept : object_(object) {}
  ~ComComponent() override { object_->Release(); }

  IDispatch* object() const noexcept { return object_; }

  std::optional<Variant> invoke(std::string_view name, InvokeKind kind,
                                std::span<const Variant> args) override;

 private:
  IDispatch* object_;
};

// Wraps an interface pointer the caller holds a reference to; null for null.
std::shared_ptr<Component> adopt(IDispatch* object) {
  if (object == nullptr) return nullptr;
  return std::make_shared<ComComponent>(object);
}

std::optional<Variant> from_byte_array(SAFEARRAY* array) {
  if (array == nullptr || ::SafeArrayGetDim(array) != 1) return std::nullopt;
  LONG low = 0, high = -1;
  if (FAILED(::SafeArrayGetLBound(array, 1, &low)) ||
      FAILED(::SafeArrayGetUBound(array, 1, &high))) {
    return std::nullopt;
  }
  // Computed in LONGLONG so that high - low + 1 cannot overflow LONG; bounds 0..9 give 10 bytes,
  // and an empty array (high = low - 1) gives 0 and is never locked.
  const auto count = static_cast<std::size_t>(static_cast<LONGLONG>(high) - low + 1);
  std::string bytes(count, '\0');
  if (count > 0) {
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) return std::nullopt;
    std::memcpy(bytes.data(), data, count);
    ::SafeArrayUnaccessData(array);
  }
  return Variant(ByteSet(std::move(bytes)));
}

// The automation value of a VARIANT; nothing for a kind this layer does not carry.
std::optional<Variant> from_variant(const VARIANT& v) {
  const VARTYPE type = V_VT(&v);
  // A reference to a VARIANT is followed recursively through each level; a null reference gives
  // nothing.
  if (type == (VT_BYREF | VT_VARIANT)) {
    return V_VARIANTREF(&v) == nullptr ? std::nullopt : from_variant(*V_VARIANTREF(&v));
  }
  switch (type) {
    case VT_EMPTY:
    case VT_NULL:
      return Variant();
    case VT_BSTR: {
      const BSTR s = V_BSTR(&v);
      // The length comes from SysStringLen rather than the terminator, so NUL characters inside
      // the text are kept.
      return Variant(std::u16string(reinterpret_cast<const char16_t*>(s), ::SysStringLen(s)));
    }
    case VT_BOOL:
      // Any nonzero VARIANT_BOOL counts as true, not only VARIANT_TRUE.
      return Variant(V_BOOL(&v) != VARIANT_FALSE);
    case VT_R8:
      return Variant(V_R8(&v));
    case VT_R4:
      return Variant(static_cast<double>(V_R4(&v)));
    case VT_DISPATCH: {
      IDispatch* object = V_DISPATCH(&v);
      if (object == nullptr) return Variant(Dispatch());
      // The VARIANT keeps its own reference, which its owner releases; the added one is what the
      // new ComComponent takes over.
      object->AddRef();
      return Variant(Dispatch(adopt(object)));
    }
    case VT_ARRAY | VT_UI1:
      return from_byte_array(V_ARRAY(&v));
    default:
      break;
  }
  // Every other number kind that fits is taken as a 4-byte integer, as late-bound callers see it.
  OwnedVariant converted;
  // Integer kinds such as VT_I2, VT_UI1 or an in-range VT_I8 come back as Int32; a VT_I8 beyond
  // the Int32 range fails this step and comes back as a double.
  if (SUCCEEDED(::VariantChangeType(&converted.value, const_cast<VARIANT*>(&v), 0, VT_I4))) {
    return Variant(static_cast<std::int32_t>(V_I4(&converted.value)));
  }
  if (SUCCEEDED(::VariantChangeType(&converted.value, const_cast<VARIANT*>(&v), 0, VT_R8))) {
    return Variant(V_R8(&converted.value));
  }
  return std::nullopt;
}

// Fills `out` (initialised and empty) with `value`; false when it cannot be carried.
bool to_variant(const Variant& value, VARIANT& out) {
  switch (value.type()) {
    case Variant::Type::kEmpty:
      return true;
    case Variant::Type::kString: {
      const std::u16string& s = *value.get<std::u16string>();
      if (s.size() > UINT_MAX) return false;
      const BSTR copy = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s.data()),
                                            static_cast<UINT>(s.size()));
      if (copy == nullptr) return false;
      V_VT(&out) = VT_BSTR;
      V_BSTR(&out) = copy;
      return true;
    }
    case Variant::Type::kBool:
      V_VT(&out) = VT_BOOL;
      V_BOOL(&out) = *value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
      return true;
    case Variant::Type::kInt32:
      V_VT(&out) = VT_I4;
      V_I4(&out) = *value.get<std::int32_t>();
      return true;
    case Variant::Type::kDouble:
      V_VT(&out) = VT_R8;
      V_R8(&out) = *value.get<double>();
      return true;
    case Variant::Type::kBytes: {
      const ByteSet& bytes = *value.get<ByteSet>();
      if (bytes.size() > ULONG_MAX) return false;
      // The vector is zero-based; `out` owns it afterwards, and the VariantClear of the argument
      // frees it.
      SAFEARRAY* array = ::SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
      if (array == nullptr) return false;
      if (bytes.size() > 0) {
        void* data = nullptr;
        if (FAILED(::SafeArrayAccessData(array, &data))) {
          ::SafeArrayDestroy(array);
          return false;
        }
        std::memcpy(data, bytes.data(), bytes.size());
        ::SafeArrayUnaccessData(array);
      }
      V_VT(&out) = VT_ARRAY | VT_UI1;
      V_ARRAY(&out) = array;
      return true;
    }
    case Variant::Type::kObject: {
      const Dispatch& handle = *value.get<Dispatch>();
      V_VT(&out) = VT_DISPATCH;
      V_DISPATCH(&out) = nullptr;
      // An empty handle is carried as VT_DISPATCH holding a null pointer.
      if (!handle) return true;
      // Only objects of the system's components can be handed to another one.
      const auto* com = dynamic_cast<const ComComponent*>(handle.component());
      if (com == nullptr) return false;
      // `out` gets its own reference, which VariantClear later releases while the handle keeps its
      // own.
      com->object()->AddRef();
      V_DISPATCH(&out) = com->object();
      return true;
    }
  }
  return false;
}

std::optional<Variant> ComComponent::invoke(std::string_view name, InvokeKind kind,
                                            std::span<const Variant> args) {
  if (args.size() > static_cast<std::size_t>(INT_MAX / 2)) return std::nullopt;
  std::wstring wide_name = widen_ascii(name);
  LPOLESTR names[] = {wide_name.data()};
  DISPID member = DISPID_UNKNOWN;
  // An unknown name ends the call here, before any argument is converted.
  if (FAILED(object_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member))) {
    return std::nullopt;
  }
  // The arguments go last to first, as IDispatch takes them.
  std::vector<VARIANTARG> arguments(args.size());
  for (VARIANTARG& a : arguments) ::VariantInit(&a);
  const auto clear_arguments = [&arguments] {
    for (VARIANTARG& a : arguments) ::VariantClear(&a);
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (!to_variant(args[i], arguments[args.size() - 1 - i])) {
      // Arguments not yet filled are still VT_EMPTY, so clearing every slot frees exactly those
      // already converted.
      clear_arguments();
      return std::nullopt;
    }
  }
  // Declared outside the branch because rgdispidNamedArgs points to it during Invoke.
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS parameters{};
  parameters.rgvarg = arguments.empty() ? nullptr : arguments.data();
  parameters.cArgs = static_cast<UINT>(arguments.size());
  // A method call sets both flags so a property read with arguments also works, as late-bound
  // callers expect.
  WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (kind == InvokeKind::kGet) flags = DISPATCH_PROPERTYGET;
  if (kind == InvokeKind::kPut) {
    flags = DISPATCH_PROPERTYPUT;
    // A property put must name its one argument DISPID_PROPERTYPUT, or Invoke refuses it.
    parameters.rgdispidNamedArgs = &put_id;
    parameters.cNamedArgs = 1;
  }
  OwnedVariant result;
  const HRESULT hr =
      object_->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters,
                      kind == InvokeKind::kPut ? nullptr : &result.value, nullptr, nullptr);
  // Arguments are freed whatever Invoke returned.
  clear_arguments();
  if (FAILED(hr)) return std::nullopt;
  if (kind == InvokeKind::kPut) return Variant();
  // A call that succeeds but gives a value kind this layer does not carry is answered with
  // nothing, like a failure.
  return from_variant(result.value);
}

// A new object of the component the system registers as `prog_id`.
std::shared_ptr<Component> create_registered(std::string_view prog_id) {
  // Only non-empty printable ASCII without spaces is passed on to the registry; anything else
  // gives null.
  if (prog_id.empty()) return nullptr;
  for (char c : prog_id) {
    if (c <= ' ' || c > '~') return nullptr;
  }
  const std::wstring wide = widen_ascii(prog_id);
  CLSID clsid{};
  if (FAILED(::CLSIDFromProgID(wide.c_str(), &clsid))) return nullptr;
  IDispatch* object = nullptr;
  if (FAILED(::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, reinterpret_cast<void**>(&object)))) {
    return nullptr;
  }
  // CoCreateInstance handed over one reference, which adopt takes over.
  return adopt(object);
}

}  // namespace

std::shared_ptr<Component> make_regexp() {
  return create_registered("VBScript.RegExp");
}

std::shared_ptr<Component> make_stream() {
  return create_registered("Adodb.Stream");
}

long CoInitialize(void* reserved) noexcept {
  // Only a null reserved pointer is accepted.
  if (reserved != nullptr) return E_INVALIDARG;
  const HRESULT hr = ::CoInitialize(nullptr);
  if (FAILED(hr)) return hr;
  ++initialization_count;
  // S_FALSE, already initialised on this thread, is also counted because it needs a matching
  // CoUninitialize too; failed results are returned and not counted.
  return hr == S_OK ? 0 : 1;
}

void CoUninitialize() noexcept {
  // Only calls that match one of CoInitialize reach COM; an unmatched one shows in the count.
  if (initialization_count > 0) ::CoUninitialize();
  // The count drops even from zero, so extra calls drive it negative, and later CoInitialize calls
  // must lift it above zero again before create_object works.
  --initialization_count;
}

int com_initialization_count() noexcept {
  return initialization_count;
}

Dispatch create_object(std::string_view prog_id) {
  // No object is made on a thread without a counted initialisation.
  if (initialization_count <= 0) return {};
  return Dispatch(create_registered(prog_id));
}

}  // namespace quelvor::platform
