// The folder-name rule, judged by what the name becomes on disk: its UTF-16 form (Windows) and
// UTF-8 form (Linux), both from code page 936. Input: a book title; bytes after a zero byte are
// not part of it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/byte_set.h"
#include "core/text.h"
#include "fuzz_input.h"
#include "job/folder_name.h"
#include "text/codepage.h"

namespace {

using quelvor::Text;
using quelvor::TextView;
using quelvor::fuzz::printable;

// The characters of a name on disk; an invalid byte sequence shows as '?', which no name may
// hold either.
std::u16string units_of(TextView name) {
  return quelvor::utf16_units_of(name);
}

std::size_t utf8_length(std::u16string_view units) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u < 0x80) {
      n += 1;
    } else if (u < 0x800) {
      n += 2;
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size()) {
      n += 4;
      ++i;
    } else {
      n += 3;
    }
  }
  return n;
}

bool forbidden(char16_t u) {
  return u < 0x20 || u == 0x7F ||
         std::u16string_view(u"\\/:*?\"<>|").find(u) != std::u16string_view::npos;
}

// Names Windows takes for a device (COM0 and LPT0 included, as the hand-off library refuses
// them), whatever follows a dot and with blanks before it.
bool is_device_name(std::u16string_view name) {
  std::u16string base(name.substr(0, name.find(u'.')));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  static constexpr std::array<std::u16string_view, 6> kNames = {u"CON", u"PRN",    u"AUX",
                                                                u"NUL", u"CONIN$", u"CONOUT$"};
  for (std::u16string_view d : kNames) {
    if (base == d) return true;
  }
  return base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT")) &&
         base[3] >= u'0' && base[3] <= u'9';
}

// Why a name cannot stand as a folder on Windows and Linux, or null when it can.
const char* problem(TextView name) {
  if (name.empty()) return "empty";
  const std::u16string units = units_of(name);
  if (units.empty()) return "no characters";
  for (char16_t u : units) {
    if (forbidden(u)) return "a character no file name may hold";
  }
  if (units.back() == u'.' || units.back() == u' ') return "ends in a dot or a blank";
  if (is_device_name(units)) return "a device name";
  if (utf8_length(units) > 255) return "longer than 255 bytes in UTF-8";
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const TextView title =
      TextView::up_to_zero(std::string_view(reinterpret_cast<const char*>(data), size));
  const Text safe = quelvor::safe_folder_name(title);
  const std::string what = printable(title.bytes()) + " gave " + printable(safe.bytes());
  if (title.empty()) {
    FUZZ_CHECK(safe.empty(), what);
    return 0;
  }
  const char* const wrong = problem(safe);
  FUZZ_CHECK(wrong == nullptr, what + ": " + wrong);
  FUZZ_CHECK(quelvor::safe_folder_name(safe) == safe, what + " is not kept as it is");
  if (problem(title) == nullptr) FUZZ_CHECK(safe.bytes() == title.bytes(), what);
  return 0;
}
