// Code page conversion on ICU, converting code page 936 exactly as Windows does: ICU's
// "windows-936-2000" converter decodes like Windows; encoding agrees once fallback mappings are
// on, every code unit without a mapping becomes the default character, and the five half-width
// forms that ICU's fallbacks send to control bytes are taken as unmappable.
#include "platform/codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unorm2.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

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

// Opening a converter costs more than converting a page, so each thread keeps one per direction
// (their settings differ) and resets it for every call; null when the converter cannot be had.
// A converter that could not be opened is tried again at the next call.
UConverter* decoding_converter() {
  thread_local Converter converter;
  if (!converter) converter = open_converter();
  if (converter) ucnv_resetToUnicode(converter.get());
  return converter.get();
}
UConverter* encoding_converter() {
  thread_local Converter converter;
  if (!converter) converter = open_converter();
  if (converter) ucnv_resetFromUnicode(converter.get());
  return converter.get();
}

// ICU's fallbacks map these half-width forms (arrows, white square) to control bytes; Windows has
// no form for them.
bool forced_to_default(char16_t unit) noexcept {
  return (unit >= 0xFFE9 && unit <= 0xFFEC) || unit == 0xFFEE;
}

// The converter's calls cost far more per character than a table lookup, and web pages are
// short runs of ASCII and Chinese, so characters are looked up in tables taken from the converter
// once. Whatever the tables have no entry for (bytes that form no character, code points without
// a form) still goes through the converter, which also decides what becomes of it.

// is_lead_byte's range.
constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0xFE;
constexpr std::size_t kPairCount = (kLastLead - kFirstLead + 1) * 256;
constexpr char16_t kNoEntry = 0;
// Pairs that are no character: the default character for both bytes, or for the lead byte alone
// with decoding going on at the second. No character of two bytes decodes below 0x80.
constexpr char16_t kDefaultPair = 1;
constexpr char16_t kDefaultLead = 2;

std::size_t pair_index(unsigned char lead, unsigned char trail) noexcept {
  return (lead - kFirstLead) * 256u + trail;
}

// The tables are filled block by block when a text first needs a block (the characters of one
// lead byte, or 256 code units), so that a program that converts a little pays a little.
class Tables {
 public:
  // What the two bytes `lead` `trail` decode to: the unit of their character, kDefaultPair or
  // kDefaultLead where they form none, kNoEntry where the table cannot tell.
  char16_t pair_unit(unsigned char lead, unsigned char trail) {
    const std::size_t block = lead - kFirstLead;
    if (!pairs_ready_[block].load(std::memory_order_acquire)) fill_pairs(block);
    return pair_unit_[pair_index(lead, trail)];
  }

  // The bytes of `unit` (from 0x80 on): one byte in the low half, or lead and second byte; 0
  // where the unit has no form of its own (the default character, a forced default, a
  // surrogate).
  std::uint16_t unit_bytes(char16_t unit) {
    const std::size_t block = unit >> 8;
    if (!units_ready_[block].load(std::memory_order_acquire)) fill_units(block);
    return unit_bytes_[unit];
  }

 private:
  static constexpr std::size_t kLeadCount = kLastLead - kFirstLead + 1;

  // Decodes the lead byte with every second byte, each pair followed by a line feed, in one call
  // whose offsets tell which pair gave which units: a pair that gives exactly one unit other than
  // the default, with the line feed right after it, is a character; one that gives the default
  // from the lead byte on is no character, and the converter either took both bytes for it (the
  // line feed follows) or went on at the second byte.
  void fill_pairs(std::size_t block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (pairs_ready_[block].load(std::memory_order_relaxed)) return;
    if (!decoder_) decoder_ = open_converter();
    UErrorCode error = U_ZERO_ERROR;
    if (decoder_) {
      ucnv_setToUCallBack(decoder_.get(), decode_to_default, nullptr, nullptr, nullptr, &error);
    }
    std::string bytes;
    for (unsigned trail = 0; trail < 256; ++trail) {
      bytes += static_cast<char>(kFirstLead + block);
      bytes += static_cast<char>(trail);
      bytes += '\n';
    }
    std::u16string units(bytes.size(), u'\0');
    std::vector<int32_t> offsets(bytes.size(), -1);
    UChar* target = units.data();
    const char* source = bytes.data();
    if (decoder_ && U_SUCCESS(error)) {
      ucnv_resetToUnicode(decoder_.get());
      ucnv_toUnicode(decoder_.get(), &target, units.data() + units.size(), &source,
                     bytes.data() + bytes.size(), offsets.data(), true, &error);
    }
    const auto n = U_SUCCESS(error) ? static_cast<std::size_t>(target - units.data()) : 0;
    for (std::size_t k = 0; k + 1 < n; ++k) {
      const auto at = static_cast<std::size_t>(offsets[k]);
      if (offsets[k] < 0 || at % 3 != 0 || (k > 0 && offsets[k - 1] == offsets[k])) continue;
      const bool line_feed_next =
          units[k + 1] == u'\n' && offsets[k + 1] == static_cast<int32_t>(at + 2);
      char16_t& entry = pair_unit_[block * 256 + at / 3];
      if (units[k] != kDefaultUnit) {
        if (line_feed_next && units[k] >= 0x80) entry = units[k];
      } else if (line_feed_next) {
        entry = kDefaultPair;
      } else if (offsets[k + 1] == static_cast<int32_t>(at + 1)) {
        entry = kDefaultLead;
      }
    }
    pairs_ready_[block].store(true, std::memory_order_release);
  }

  // Encodes the block's units, each followed by a line feed, in one call whose offsets tell which
  // unit gave which bytes. Units that come out as the default character are left out.
  void fill_units(std::size_t block) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (units_ready_[block].load(std::memory_order_relaxed)) return;
    if (!encoder_) encoder_ = open_converter();
    EncodeState state{kDefaultChar};
    UErrorCode error = U_ZERO_ERROR;
    if (encoder_) {
      ucnv_setFallback(encoder_.get(), true);
      ucnv_setFromUCallBack(encoder_.get(), encode_to_default, &state, nullptr, nullptr, &error);
    }
    std::u16string units;
    for (std::size_t u = block << 8; u < (block + 1) << 8; ++u) {
      const auto unit = static_cast<char16_t>(u);
      // ASCII, surrogates and the forced defaults stay out of the table.
      if (u < 0x80 || (u >= 0xD800 && u <= 0xDFFF) || forced_to_default(unit)) continue;
      units += unit;
      units += u'\n';
    }
    std::string bytes(2 * units.size(), '\0');
    std::vector<int32_t> offsets(bytes.size(), -1);
    char* target = bytes.data();
    const UChar* source = units.data();
    if (encoder_ && U_SUCCESS(error) && !units.empty()) {
      ucnv_resetFromUnicode(encoder_.get());
      ucnv_fromUnicode(encoder_.get(), &target, bytes.data() + bytes.size(), &source,
                       units.data() + units.size(), offsets.data(), true, &error);
    }
    const auto n = U_SUCCESS(error) ? static_cast<std::size_t>(target - bytes.data()) : 0;
    std::size_t k = 0;
    while (k < n) {
      // The bytes that one unit or one line feed gave.
      const int32_t at = offsets[k];
      std::size_t end = k;
      while (end < n && offsets[end] == at) ++end;
      const std::size_t length = end - k;
      const auto first = static_cast<unsigned char>(bytes[k]);
      if (at >= 0 && at % 2 == 0 && (length == 2 || (length == 1 && first != '?'))) {
        unit_bytes_[units[static_cast<std::size_t>(at)]] =
            length == 1
                ? first
                : static_cast<std::uint16_t>(first << 8 | static_cast<unsigned char>(bytes[k + 1]));
      }
      k = end;
    }
    units_ready_[block].store(true, std::memory_order_release);
  }

  std::mutex mutex_;
  Converter decoder_;
  Converter encoder_;
  std::array<std::atomic<bool>, kLeadCount> pairs_ready_{};
  std::array<std::atomic<bool>, 256> units_ready_{};
  std::vector<char16_t> pair_unit_ = std::vector<char16_t>(kPairCount, kNoEntry);
  std::vector<std::uint16_t> unit_bytes_ = std::vector<std::uint16_t>(0x10000, 0);
};

// Never destroyed, so that a conversion late in the program's exit still finds it.
Tables& tables() {
  static Tables& t = *new Tables;
  return t;
}

// Appends the units of `bytes`, decoded by `converter`, to `out`; false if ICU fails.
bool decode_run(UConverter* converter, std::string_view bytes, std::u16string& out) {
  if (bytes.empty()) return true;
  // Each byte gives at most one code unit.
  const std::size_t old_size = out.size();
  out.resize(old_size + bytes.size() + 1);
  UErrorCode error = U_ZERO_ERROR;
  const int32_t n =
      ucnv_toUChars(converter, out.data() + old_size, static_cast<int32_t>(bytes.size() + 1),
                    bytes.data(), static_cast<int32_t>(bytes.size()), &error);
  if (U_FAILURE(error) || n < 0) return false;
  out.resize(old_size + static_cast<std::size_t>(n));
  return true;
}

// Decodes `bytes` into `out`: ASCII and the characters of two bytes from the table; anything
// else through the converter, in a run that ends right after an ASCII byte, where the converter
// starts afresh (a byte below 0x80 right after another byte may be that byte's second one).
bool decode(UConverter* converter, std::string_view bytes, std::u16string& out) {
  Tables& table = tables();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // A byte gives at most one unit, so the units are written into room made up front.
  std::size_t w = out.size();
  out.resize(w + n);
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = in[i];
    if (b < 0x80) {
      // A stretch of ASCII: found eight bytes at a time, then widened.
      std::size_t end = i + 1;
      for (std::uint64_t eight = 0; end + 8 <= n; end += 8) {
        std::memcpy(&eight, in + end, 8);
        if ((eight & 0x8080808080808080u) != 0) break;
      }
      while (end < n && in[end] < 0x80) ++end;
      for (; i < end; ++i) out[w++] = in[i];
      continue;
    }
    if (is_lead_byte(b) && i + 1 < n) {
      const char16_t unit = table.pair_unit(b, in[i + 1]);
      if (unit >= 0x80) {
        out[w++] = unit;
        i += 2;
        continue;
      }
      if (unit == kDefaultPair || unit == kDefaultLead) {
        out[w++] = kDefaultUnit;
        i += unit == kDefaultPair ? 2 : 1;
        continue;
      }
    }
    std::size_t j = i + 1;
    while (j < n && in[j - 1] >= 0x80) ++j;
    out.resize(w);
    if (!decode_run(converter, bytes.substr(i, j - i), out)) return false;
    w = out.size();
    out.resize(w + (n - j));
    i = j;
  }
  out.resize(w);
  return true;
}

class Encoder {
 public:
  // The callback of `converter` is set to this encoder's, until the next encoder takes it.
  Encoder(UConverter* converter, std::string_view default_char)
      : converter_(converter), state_{default_char} {
    UErrorCode error = U_ZERO_ERROR;
    ucnv_setFallback(converter_, true);
    ucnv_setFromUCallBack(converter_, encode_to_default, &state_, nullptr, nullptr, &error);
    ok_ = U_SUCCESS(error);
  }
  // The converter keeps a pointer to state_.
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool ok() const noexcept { return ok_; }
  bool used_default() const noexcept { return state_.used_default; }

  // Appends the bytes of `units` to `out`; false if ICU fails.
  // ASCII and the units the table has are written directly; the others go through the
  // converter in runs (a surrogate pair is never in the table, so it stays in one run).
  bool encode(std::u16string_view units, std::string& out) {
    Tables& table = tables();
    const std::size_t n = units.size();
    // A unit gives at most two bytes, and so does the default character, so the bytes are
    // written into room made up front.
    std::size_t w = out.size();
    out.resize(w + 2 * n);
    std::size_t i = 0;
    while (i < n) {
      const char16_t u = units[i];
      if (u < 0x80) {
        out[w++] = static_cast<char>(u);
        ++i;
        continue;
      }
      if (const std::uint16_t b = table.unit_bytes(u); b != 0) {
        if (b > 0xFF) out[w++] = static_cast<char>(b >> 8);
        out[w++] = static_cast<char>(b & 0xFF);
        ++i;
        continue;
      }
      if (forced_to_default(u)) {
        for (const char c : state_.default_char) out[w++] = c;
        state_.used_default = true;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      while (j < n && units[j] >= 0x80 && table.unit_bytes(units[j]) == 0 &&
             !forced_to_default(units[j])) {
        ++j;
      }
      out.resize(w);
      if (!encode_run(units.substr(i, j - i), out)) return false;
      w = out.size();
      out.resize(w + 2 * (n - j));
      i = j;
    }
    out.resize(w);
    return true;
  }

  // Whether `unit` has a form in the code page, best fit included. Leaves used_default() as it
  // was.
  bool has_form(char16_t unit) {
    if (forced_to_default(unit)) return false;
    if (unit < 0x80 || tables().unit_bytes(unit) != 0) return true;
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
        ucnv_fromUChars(converter_, out.data() + old_size, static_cast<int32_t>(capacity),
                        units.data(), static_cast<int32_t>(units.size()), &error);
    if (U_FAILURE(error) || n < 0) return false;
    out.resize(old_size + static_cast<std::size_t>(n));
    return true;
  }

  UConverter* converter_;
  EncodeState state_;
  bool ok_ = false;
};

// With kCompositeCheck: a base character and the nonspacing mark after it become their
// precomposed character where Unicode has one and the code page has a form for it. Pairs are
// taken one at a time and never chained; whole strings are never normalised, which would also
// change compatibility ideographs the code page has.
bool is_mark(char16_t unit) noexcept {
  // No nonspacing mark lies below U+0300, which spares the lookup for most text.
  return unit >= 0x0300 && u_charType(unit) == U_NON_SPACING_MARK;
}

// `units` with such pairs composed; `units` itself when it has no nonspacing mark after a
// character, which is nearly always so. `out` holds the composed units.
bool compose_pairs(std::u16string_view& units, Encoder& encoder, std::u16string& out) {
  std::size_t first = 1;
  while (first < units.size() && !is_mark(units[first])) ++first;
  if (first >= units.size()) return true;
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* nfc = unorm2_getNFCInstance(&error);
  if (U_FAILURE(error)) return false;
  out.reserve(units.size());
  out.assign(units.substr(0, first - 1));
  for (std::size_t i = first - 1; i < units.size(); ++i) {
    if (i + 1 < units.size() && is_mark(units[i + 1])) {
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
  units = out;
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
  UConverter* converter = decoding_converter();
  if (converter == nullptr) return 0;
  UErrorCode error = U_ZERO_ERROR;
  ucnv_setToUCallBack(converter, decode_to_default, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return 0;

  std::u16string converted;
  if (!decode(converter, std::string_view(source, static_cast<std::size_t>(length)), converted)) {
    return 0;
  }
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
  UConverter* converter = encoding_converter();
  if (converter == nullptr) return 0;
  Encoder encoder(converter, fallback);
  if (!encoder.ok()) return 0;

  std::u16string_view units(source, static_cast<std::size_t>(length));
  std::u16string composed;
  if ((flags & kCompositeCheck) != 0) {
    if (!compose_pairs(units, encoder, composed)) return 0;
  }
  std::string converted;
  if (!encoder.encode(units, converted)) return 0;
  const int n = deliver(converted, destination, destination_bytes);
  if (n != 0 && used_default_char != nullptr) *used_default_char = encoder.used_default();
  return n;
}

}  // namespace quelvor::platform
