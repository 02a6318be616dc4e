/*
 * Decodes GBK in two passes with ICU. The windows-936-2000 converter turns the bytes into UTF-16,
 * and a custom callback writes U+FFFD for each undecodable sequence. The UTF-16 is then encoded as
 * UTF-8 into a worst-case buffer, which is trimmed to the bytes written.
 */
#include "gbk_to_utf8.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <memory>

namespace quelvor::cidm {
namespace {

constexpr char kConverterName[] = "windows-936-2000";
constexpr UChar kReplacement = 0xFFFD;

struct ConverterCloser {
  void operator()(UConverter* converter) const noexcept { ucnv_close(converter); }
};

// Reasons past UCNV_IRREGULAR (reset, close, clone) are not bad input and are left alone. For
// unassigned, illegal or irregular bytes the error is cleared so conversion goes on, with one
// U+FFFD for the sequence.
void U_CALLCONV decode_to_replacement(const void* /*context*/, UConverterToUnicodeArgs* args,
                                      const char* /*bytes*/, int32_t /*length*/,
                                      UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &kReplacement, 1, 0, error);
}

}  // namespace

std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  if (gbk.empty()) return std::string();
  // Each byte gives at most one UTF-16 unit, and each unit at most three UTF-8 bytes.
  if (gbk.size() > INT32_MAX / 4) return std::nullopt;
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(kConverterName, &error));
  if (U_FAILURE(error)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), decode_to_replacement, nullptr, nullptr, nullptr, &error);
  if (U_FAILURE(error)) return std::nullopt;

  // The extra unit leaves room for the terminating null that ICU writes.
  std::u16string units(gbk.size() + 1, u'\0');
  const int32_t unit_count =
      ucnv_toUChars(converter.get(), units.data(), static_cast<int32_t>(units.size()), gbk.data(),
                    static_cast<int32_t>(gbk.size()), &error);
  if (U_FAILURE(error) || unit_count < 0) return std::nullopt;

  // Three bytes per unit covers a surrogate pair too (two units, four bytes); 2 units get 7 bytes
  // of room.
  std::string utf8(static_cast<std::size_t>(unit_count) * 3 + 1, '\0');
  int32_t byte_count = 0;
  u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &byte_count, units.data(),
                     unit_count, kReplacement, nullptr, &error);
  if (U_FAILURE(error) || byte_count < 0) return std::nullopt;
  utf8.resize(static_cast<std::size_t>(byte_count));
  return utf8;
}

}  // namespace quelvor::cidm
