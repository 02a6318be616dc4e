// Code page conversion on ICU, converting code page 936 exactly as Windows does: ICU's
// "windows-936-2000" converter decodes like Windows; encoding agrees once fallback mappings are
// on, every code unit without a mapping becomes the default character, and the five half-width
// forms that ICU's fallbacks send to control bytes are taken as unmappable.
#include "platform/codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace quelvor::platform {
namespace {

constexpr char kIcuConverterName[] = "windows-936-2000";
constexpr char kDefaultChar[] = "?";
constexpr char16_t kDefaultUnit = u'?';

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Counts a source as the platform does: -1 runs up to and including the first zero element;
// otherwise the length must be positive. Answers -1 for an invalid source.
template <class Unit>
int source_size(const Unit* source, int length) noexcept {
  if (source == nullptr || length == 0 || length < -1) return -1;
  if (length > 0) return length;
  std::size_t n = std::char_traits<Unit>::length(source) + 1;
  return n <= INT_MAX ? static_cast<int>(n) : -1;
}

bool valid_destination(const void* destination, int size) noexcept {
  return size == 0 || (size > 0 && destination != nullptr);
}

// Hands the converted units or bytes over with the platform's size rules: size 0 asks for the
// size, a destination too small is a failure.
template <class Unit>
int deliver(const std::basic_string<Unit>& converted, Unit* destination, int size) {
  if (converted.size() > INT_MAX) return 0;
  const int n = static_cast<int>(converted.size());
  if (size == 0) return n;
  if (n > size) return 0;
  std::memcpy(destination, converted.data(), converted.size() * sizeof(Unit));
  return n;
}

bool is_lead_byte(unsigned char b) noexcept {
  return b >= 0x81 && b <= 0xFE;
}

// Decoding: every illegal or unassigned byte sequence becomes '?', the code page's default
// character for decoding.
void U_CALLCONV decode_to_default(const void* /*context*/, UConverterToUnicodeArgs* args,
                                  const char* /*bytes*/, int32_t /*length*/,
                                  UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kDefaultUnit, 1, 0, error);
}

struct EncodeState {
  std::string_view default_char;
  bool used_default = false;
};

// Encoding: every code unit without a mapping becomes the default character, one per unit (a
// surrogate pair gives two), default-ignorable code points included.
void U_CALLCONV encode_to_default(const void* context, UConverterFromUnicodeArgs* args,
                                  const UChar* /*units*/, int32_t length, UChar32 /*code_point*/,
                                  UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  auto* state = static_cast<EncodeState*>(const_cast<void*>(context));
  state->used_default = true;
  *error = U_ZERO_ERROR;
  for (int32_t i = 0; i < length && U_SUCCESS(*error); ++i) {
    ucnv_cbFromUWriteBytes(args, state->default_char.data(),
                           static_cast<int32_t>(state->default_char.size()), 0, error);
  }
}

Converter open_converter() {
  UErrorCode error = U_ZERO_ERROR;
  Converter converter(ucnv_open(kIcuConverterName, &error));
  if (U_FAILURE(error)) return nullptr;
  return converter;
}

// ICU's fallbacks map these half-width forms (arrows, white square) to control bytes; Windows has
// no form for them.
bool forced_to_default(char16_t unit) noexcept {
  return (unit >= 0xFFE9 && unit <= 0xFFEC) || unit == 0xFFEE;
}

class Encoder {
 public:
  Encoder(Converter converter, std::string_view default_char)
      : converter_(std::move(converter)), state_{default_char} {
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setFallback(converter_.get(), true);
    ucnv_setFromUCallBack(converter_.get(), encode_to_default, &state_, nullptr, nullptr, &error);
    ok_ = U_SUCCESS(error);
  }
  // The converter keeps a pointer to state_.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool ok() const noexcept { return ok_; }
  bool used_default() const noexcept { return state_.used_default; }

  // Appends the bytes of `units` to `out`; false if ICU fails.
  bool encode(std::u16string_view units, std::string& out) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      if (!forced_to_default(units[i])) continue;
      if (!encode_run(units.substr(start, i - start), out)) return false;
      out += state_.default_char;
      state_.used_default = true;
      start = i + 1;
    }
    return encode_run(units.substr(start), out);
  }

  // Whether `unit` has a form in the code page, best fit included. Leaves used_default() as it
  // was.
  bool has_form(char16_t unit) {
    if (forced_to_default(unit)) return false;
    const bool used = state_.used_default;
    state_.used_default = false;
    std::string ignored;
    const bool mapped = encode_run(std::u16string_view(&unit, 1), ignored) && !state_.used_default;
    state_.used_default = used;
    return mapped;
  }

 private:
  bool encode_run(std::u16string_view units, std::string& out) {
    if (units.empty()) return true;
    // A code unit gives at most two bytes, and so does the default character.
    const std::size_t capacity = 2 * units.size() + 1;
    if (units.size() > INT_MAX || capacity > INT_MAX) return false;
    const std::size_t old_size = out.size();
    out.resize(old_size + capacity);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n =
        ucnv_fromUChars(converter_.get(), out.data() + old_size, static_cast<int32_t>(capacity),
                        units.data(), static_cast<int32_t>(units.size()), &error);
    if (U_FAILURE(error) || n < 0) return false;
    out.resize(old_size + static_cast<std::size_t>(n));
    return true;
  }

  Converter converter_;
  EncodeState state_;
  bool ok_ = false;
};

// With kCompositeCheck: a base character and the nonspacing mark after it become their
// precomposed character where Unicode has one and the code page has a form for it. Pairs are
// taken one at a time and never chained; whole strings are never normalised, which would also
// change compatibility ideographs the code page has.
bool compose_pairs(std::u16string_view units, Encoder& encoder, std::u16string& out) {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return false;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i + 1 < units.size() && u_charType(units[i + 1]) == U_NON_SPACING_MARK) {
      const UChar32 composed = unorm2_composePair(nfc, units[i], units[i + 1]);
      if (composed >= 0 && composed <= 0xFFFF &&
          encoder.has_form(static_cast<char16_t>(composed))) {
        out += static_cast<char16_t>(composed);
        ++i;
        continue;
      }
    }
    out += units[i];
  }
  return true;
}

}  // namespace

int MultiByteToWideChar(unsigned code_page, unsigned long flags, const char* source,
                        int source_length, char16_t* destination, int destination_units) {
  const int length = source_size(source, source_length);
  if (code_page != kCodePage936 || flags != 0 || length < 0 ||
      !valid_destination(destination, destination_units)) {
    return 0;
  }
  Converter converter = open_converter();
  if (!converter) return 0;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter.get(), decode_to_default, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return 0;

  // Each byte gives at most one code unit.
  std::u16string converted(static_cast<std::size_t>(length) + 1, u'\0');
  const int32_t n = ucnv_toUChars(converter.get(), converted.data(),
                                  static_cast<int32_t>(converted.size()), source, length, &error);
  if (U_FAILURE(error) || n < 0) return 0;
  converted.resize(static_cast<std::size_t>(n));
  return deliver(converted, destination, destination_units);
}

int WideCharToMultiByte(unsigned code_page, unsigned long flags, const char16_t* source,
                        int source_units, char* destination, int destination_bytes,
                        const char* default_char, bool* used_default_char) {
  const int length = source_size(source, source_units);
  if (code_page != kCodePage936 || (flags & ~kCompositeCheck) != 0 || length < 0 ||
      !valid_destination(destination, destination_bytes)) {
    return 0;
  }
  std::string_view fallback = kDefaultChar;
  if (default_char != nullptr) {
    const auto first = static_cast<unsigned char>(default_char[0]);
    if (first == 0 || (is_lead_byte(first) && default_char[1] == '\0')) return 0;
    fallback = std::string_view(default_char, is_lead_byte(first) ? 2 : 1);
  }
  Converter converter = open_converter();
  if (!converter) return 0;
  Encoder encoder(std::move(converter), fallback);
  if (!encoder.ok()) return 0;

  std::u16string_view units(source, static_cast<std::size_t>(length));
  std::u16string composed;
  if ((flags & kCompositeCheck) != 0) {
    if (!compose_pairs(units, encoder, composed)) return 0;
    units = composed;
  }
  std::string converted;
  if (!encoder.encode(units, converted)) return 0;
  const int n = deliver(converted, destination, destination_bytes);
  if (n != 0 && used_default_char != nullptr) *used_default_char = encoder.used_default();
  return n;
}

}  // namespace quelvor::platform
