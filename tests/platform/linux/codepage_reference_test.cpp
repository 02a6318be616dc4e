// The code page 936 layer against ICU's own converter run over whole texts: whatever shortcuts the
// layer takes, every byte sequence decodes as the converter decodes it in one piece, bytes that
// form no character included. Linux only: it needs ICU itself.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace quelvor::platform {
namespace {

void U_CALLCONV to_question_mark(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                                 UConverterCallbackReason reason, UErrorCode* error) {
  if (reason > UCNV_IRREGULAR) return;
  *error = U_ZERO_ERROR;
  const UChar question_mark = u'?';
  ucnv_cbToUWriteUChars(args, &question_mark, 1, 0, error);
}

struct Closer {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU's decoding of `bytes` in one call, every illegal or unassigned sequence as '?'.
std::u16string reference(const std::string& bytes) {
  UErrorCode error = U_ZERO_ERROR;
  const std::unique_ptr<UConverter, Closer> c(ucnv_open("windows-936-2000", &error));
  ucnv_setToUCallBack(c.get(), to_question_mark, nullptr, nullptr, nullptr, &error);
  std::u16string units(bytes.size() + 1, u'\0');
  const int32_t n = ucnv_toUChars(c.get(), units.data(), static_cast<int32_t>(units.size()),
                                  bytes.data(), static_cast<int32_t>(bytes.size()), &error);
  EXPECT_TRUE(U_SUCCESS(error)) << u_errorName(error);
  units.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return units;
}

std::u16string layer(const std::string& bytes) {
  std::u16string units(bytes.size(), u'\0');
  const int n = MultiByteToWideChar(kCodePage936, 0, bytes.data(), static_cast<int>(bytes.size()),
                                    units.data(), static_cast<int>(units.size()));
  units.resize(static_cast<std::size_t>(n > 0 ? n : 0));
  return units;
}

// Every first byte from 0x80 with every second byte, between ASCII and followed by a character,
// a lone first byte and the end: what follows a pair that forms no character shows whether the
// second byte was taken with it.
TEST(CodePage936Reference, EveryPairInContextDecodesAsTheConverterDoes) {
  for (int first = 0x80; first <= 0xFF; ++first) {
    std::string bytes;
    for (int second = 0; second <= 0xFF; ++second) {
      bytes += 'a';
      bytes += static_cast<char>(first);
      bytes += static_cast<char>(second);
      bytes += "\xD6\xD0";
    }
    bytes += "\x81";
    ASSERT_TRUE(layer(bytes) == reference(bytes)) << std::hex << first;
  }
}

}  // namespace
}  // namespace quelvor::platform
