// The text primitives against a plain model of their rules: a walk at character starts, one byte
// at a time, with no fast search. Input: three bytes (start, count and a length, each -128 to
// 127), a flag byte, then the text, the searched text and the replacement, separated by zero
// bytes. The byte-set operations take the whole input, zero bytes included, with the same start
// and length.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_set.h"
#include "core/text.h"
#include "core/text_array.h"
#include "fuzz_input.h"
#include "text_model.h"

namespace {

using quelvor::Text;
using quelvor::TextView;
using quelvor::fuzz::model_find;
using quelvor::fuzz::model_remove_spaces;
using quelvor::fuzz::model_replace;
using quelvor::fuzz::model_split;
using quelvor::fuzz::model_trim;
using quelvor::fuzz::printable;

// Folds each two-byte character to one byte before parsing: a pair led by 0xA3 with a second byte
// in 0xA1..0xFE becomes the second byte minus 0x80 (0xA3 0xB1 gives 0x31, the digit '1'), and
// three other pairs map to a space, '~' and '*'. A byte below 0x80, or a lead byte with nothing
// after it, is copied as it is.
int model_to_int(std::string_view t) {
  std::string folded;
  for (std::size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x80 || i + 1 == t.size()) {
      folded += t[i++];
      continue;
    }
    const auto second = static_cast<unsigned char>(t[i + 1]);
    if (b == 0xA3 && second >= 0xA1 && second <= 0xFE) {
      folded += static_cast<char>(second - 0x80);
    } else if (b == 0xA1 && second == 0xA1) {
      folded += ' ';
    } else if (b == 0xA1 && second == 0xAB) {
      folded += '~';
    } else if (b == 0xA1 && (second == 0xEE || second == 0xEF)) {
      folded += '*';
    } else {
      folded += '\x80';  // stands for any other two-byte character
    }
    i += 2;
  }
  std::size_t i = 0;
  while (i < folded.size() && (folded[i] == ' ' || (folded[i] >= '\t' && folded[i] <= '\r'))) ++i;
  bool negative = false;
  // At most one sign is taken; a second '+' or '-' stops the digit loop at once and gives 0.
  if (i < folded.size() && (folded[i] == '+' || folded[i] == '-')) negative = folded[i++] == '-';
  std::uint32_t value = 0;
  for (; i < folded.size() && folded[i] >= '0' && folded[i] <= '9'; ++i) {
    value = value * 10u + static_cast<std::uint32_t>(folded[i] - '0');
  }
  // Negation is done in unsigned arithmetic and then cast, so "-12" gives 0u - 12 = 4294967284,
  // which the cast turns back into -12.
  return static_cast<int>(negative ? 0u - value : value);
}

// Start is 1-based, and substr clips a count that runs past the end: "abcdef" with start 5 and n
// 10 gives "ef", while start 0, start 7 or n 0 gives "".
std::string model_mid(std::string_view t, int start, int n) {
  if (start < 1 || n <= 0 || static_cast<std::size_t>(start) > t.size()) return {};
  return std::string(t.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(n)));
}

int sign(int x) {
  return (x > 0) - (x < 0);
}

// Builds the failure message shared by the search checks; the text, the searched text and the
// start are printed through printable.
std::string args(std::string_view t, std::string_view what, int start) {
  return "t=" + printable(t) + " what=" + printable(what) + " start=" + std::to_string(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quelvor::fuzz::FuzzInput in(data, size);
  const int start = in.small_int();
  const int count = in.small_int();
  const int n = in.small_int();
  const std::uint8_t flags = in.byte();
  const TextView t = TextView::up_to_zero(in.field());
  const TextView what = TextView::up_to_zero(in.field());
  const TextView with = TextView::up_to_zero(in.field());
  // Flag bit 0 sets case folding for find_text and, inverted, the case_sensitive argument of
  // replace_subtext, so one bit covers both routines in opposite modes.
  const bool fold_case = (flags & 1) != 0;
  const std::string_view tb = t.bytes(), wb = what.bytes(), rb = with.bytes();

  const int found = quelvor::find_text(t, what, start, fold_case);
  FUZZ_CHECK(
      found == model_find(tb, wb, start, fold_case),
      args(tb, wb, start) + " fold=" + std::to_string(fold_case) + " got=" + std::to_string(found));

  const Text replaced = quelvor::replace_subtext(t, what, with, start, count, !fold_case);
  const std::string want = model_replace(tb, wb, rb, start, count, !fold_case);
  FUZZ_CHECK(replaced.bytes() == want, args(tb, wb, start) + " with=" + printable(rb) +
                                           " count=" + std::to_string(count) +
                                           " got=" + printable(replaced.bytes()));

  // Flag bit 1 passes count as the item limit; a negative count counts as 0 in the model, so the
  // expected list is empty.
  const std::optional<int> max_items =
      (flags & 2) != 0 ? std::optional<int>(count) : std::optional<int>();
  const quelvor::TextArray items = quelvor::split_text(t, what, max_items);
  const std::vector<std::string> want_items = model_split(tb, wb, max_items);
  bool same_items = items.count() == static_cast<int>(want_items.size());
  // TextArray items are numbered from 1, and the model's vector from 0.
  for (int k = 1; same_items && k <= items.count(); ++k) {
    same_items = items.item(k).bytes() == want_items[static_cast<std::size_t>(k) - 1];
  }
  FUZZ_CHECK(same_items, args(tb, wb, 0) + " items=" + std::to_string(items.count()));

  FUZZ_CHECK(quelvor::trim_spaces(t).bytes() == model_trim(tb), printable(tb));
  FUZZ_CHECK(quelvor::remove_all_spaces(t).bytes() == model_remove_spaces(tb), printable(tb));
  FUZZ_CHECK(quelvor::to_int(t) == model_to_int(tb), printable(tb));
  FUZZ_CHECK(quelvor::text_mid(t, start, n).bytes() == model_mid(tb, start, n),
             args(tb, "", start) + " n=" + std::to_string(n));
  // A negative or zero n keeps nothing; substr clips a keep larger than the text, so text_left of
  // "abc" with n 9 is "abc".
  const std::size_t keep = n <= 0 ? 0 : static_cast<std::size_t>(n);
  FUZZ_CHECK(quelvor::text_left(t, n).bytes() == tb.substr(0, keep), printable(tb));
  // The expected tail starts at size minus the clamped keep: a 5-byte text with n 3 keeps bytes
  // 2..4.
  FUZZ_CHECK(quelvor::text_right(t, n).bytes() == tb.substr(tb.size() - std::min(keep, tb.size())),
             printable(tb));

  // Case-sensitive comparison is byte equality; either way the order is antisymmetric.
  for (const bool case_sensitive : {true, false}) {
    const int ab = quelvor::compare_text(t, what, case_sensitive);
    const int ba = quelvor::compare_text(what, t, case_sensitive);
    FUZZ_CHECK(sign(ab) == -sign(ba), args(tb, wb, 0));
    FUZZ_CHECK(quelvor::compare_text(t, t, case_sensitive) == 0, printable(tb));
    if (case_sensitive) FUZZ_CHECK((ab == 0) == (tb == wb), args(tb, wb, 0));
  }

  // Byte sets hold zero bytes: the whole input is one.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const quelvor::ByteSet bytes(all);
  FUZZ_CHECK(quelvor::bytes_left(bytes, n).bytes() == all.substr(0, keep), "bytes_left");
  // A start of 1 or less reads from byte 0; the clamp to size keeps substr from throwing, so start
  // 200 on a 50-byte input expects an empty result.
  const std::size_t from =
      std::clamp<std::size_t>(start <= 1 ? 0 : static_cast<std::size_t>(start) - 1, 0, size);
  FUZZ_CHECK(quelvor::bytes_mid(bytes, start, n).bytes() == all.substr(from, keep),
             "bytes_mid start=" + std::to_string(start) + " n=" + std::to_string(n));
  // find gives npos when there is no zero byte, and then substr takes the whole input.
  FUZZ_CHECK(quelvor::bytes_to_text(bytes).bytes() == all.substr(0, all.find('\0')),
             "bytes_to_text");
  const quelvor::ByteSet text_bytes = quelvor::to_bytes(t);
  FUZZ_CHECK(quelvor::concat_bytes(bytes, text_bytes).bytes() == std::string(all) + std::string(tb),
             "concat_bytes");
  // The size test comes before the modulo because size is its divisor; i then runs from 1 to size
  // and is compared with data[i - 1].
  if (size > 0) {
    const int i = 1 + static_cast<int>(static_cast<unsigned>(flags) % size);
    FUZZ_CHECK(quelvor::byte_at(bytes, i) == data[i - 1], "byte_at");
  }
  return 0;
}
