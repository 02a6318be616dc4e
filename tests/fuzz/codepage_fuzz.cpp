// Code page 936 both ways, against Windows' own table. The input is read twice: as a text (up to
// its first zero byte) for ansi_to_utf16, and as UTF-16LE units for utf16_to_ansi. Where every
// character has a form in the table the conversion must be exact and must come back unchanged;
// otherwise the results must still have the shape the callers rely on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_set.h"
#include "core/text.h"
#include "fuzz_input.h"
#include "support/cp936_tables.h"
#include "text/codepage.h"

namespace {

using quelvor::ByteSet;
using quelvor::Text;
using quelvor::TextView;
using quelvor::fuzz::printable;

using Tables = quelvor::testing::Cp936Tables;
constexpr int kNone = Tables::kNone;

// Windows' tables, read from the fixture; a fixture that cannot be read ends the run.
Tables load_tables() {
  try {
    return quelvor::testing::read_cp936_tables(QUELVOR_CP936_FIXTURE);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    std::exit(2);
  }
}

const Tables* tables = nullptr;

int decoded(int code) {
  return tables->decode[static_cast<std::size_t>(code)];
}
int encoded(char16_t unit) {
  return tables->encode[unit];
}

std::string code_bytes(int code) {
  std::string bytes;
  if (code > 0xFF) bytes += static_cast<char>(code >> 8);
  bytes += static_cast<char>(code & 0xFF);
  return bytes;
}

std::u16string units_of(const ByteSet& b) {
  std::u16string units;
  const std::string_view raw = b.bytes();
  for (std::size_t k = 0; k + 1 < raw.size(); k += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(raw[k]) |
                                   static_cast<unsigned char>(raw[k + 1]) << 8);
  }
  return units;
}

ByteSet bytes_of(std::u16string_view units) {
  std::string raw;
  for (char16_t u : units) {
    raw += static_cast<char>(u & 0xFF);
    raw += static_cast<char>(u >> 8);
  }
  return ByteSet(std::move(raw));
}

std::string hex_units(std::u16string_view units) {
  std::string out;
  char buffer[8];
  for (char16_t u : units) {
    std::snprintf(buffer, sizeof buffer, "%04X ", static_cast<unsigned>(u));
    out += buffer;
  }
  return out;
}

// Units outside the ranges that the composite check could join to the unit in front: nothing
// here is a combining mark or the second half of a composition.
bool never_combines(char16_t u) {
  return u < 0x0300 || (u >= 0x3000 && u <= 0x3029) || (u >= 0x3030 && u <= 0x3098) ||
         (u >= 0x309B && u <= 0x9FFF) || (u >= 0xE000 && u <= 0xF8FF) ||
         (u >= 0xFF00 && u <= 0xFFEF);
}

void check_text_to_units(TextView text) {
  const ByteSet with_nul = quelvor::ansi_to_utf16(text);
  const ByteSet bare = quelvor::ansi_to_utf16(text, true);
  const std::string what = printable(text.bytes());
  if (text.empty()) {
    FUZZ_CHECK(with_nul.empty() && bare.empty(), what);
    return;
  }
  FUZZ_CHECK(bare.size() % 2 == 0 && with_nul.bytes() == std::string(bare.bytes()) + '\0' + '\0',
             what);
  const std::u16string units = units_of(bare);
  FUZZ_CHECK(!units.empty() && units.size() <= text.size(), what);
  FUZZ_CHECK(units.find(u'\0') == std::u16string::npos, what + " " + hex_units(units));

  // A text of codes that the table holds: exactly their units, and back to the same bytes when
  // each code is its unit's own form.
  const std::string_view bytes = text.bytes();
  std::u16string want;
  bool round_trip = true;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int code = lead;
    if (lead >= 0x81 && lead <= 0xFE) {
      if (i + 1 == bytes.size()) return;
      code = lead << 8 | static_cast<unsigned char>(bytes[i + 1]);
    }
    const int unit = decoded(code);
    if (unit == kNone) return;
    want += static_cast<char16_t>(unit);
    round_trip = round_trip && encoded(static_cast<char16_t>(unit)) == code &&
                 never_combines(static_cast<char16_t>(unit));
    i += code > 0xFF ? 2 : 1;
  }
  FUZZ_CHECK(units == want, what + " gave " + hex_units(units) + " want " + hex_units(want));
  if (round_trip) {
    FUZZ_CHECK(quelvor::utf16_to_ansi(with_nul).bytes() == bytes, what);
    FUZZ_CHECK(quelvor::utf16_to_ansi(bare).bytes() == bytes, what);
  }
}

void check_units_to_text(std::string_view raw) {
  const ByteSet input{raw};
  const Text text = quelvor::utf16_to_ansi(input);
  std::u16string units = units_of(input);
  const std::string what = hex_units(units);
  FUZZ_CHECK(text.bytes().find('\0') == std::string_view::npos, what);
  // Nothing after the first NUL unit counts.
  const std::size_t nul = units.find(u'\0');
  if (nul != std::u16string::npos) {
    units.resize(nul);
    FUZZ_CHECK(quelvor::utf16_to_ansi(bytes_of(units)) == text, what);
  }
  FUZZ_CHECK(text.size() <= 2 * units.size(), what);

  std::string want;
  bool round_trip = true;
  for (char16_t u : units) {
    if (!never_combines(u)) return;
    const int code = encoded(u);
    want += code == kNone ? "?" : code_bytes(code);
    round_trip = round_trip && code != kNone && decoded(code) == u;
  }
  FUZZ_CHECK(text.bytes() == want,
             what + " gave " + printable(text.bytes()) + " want " + printable(want));
  if (round_trip) {
    FUZZ_CHECK(units_of(quelvor::ansi_to_utf16(text, true)) == units, what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static const Tables loaded = load_tables();
  tables = &loaded;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  check_text_to_units(TextView::up_to_zero(raw));
  check_units_to_text(raw);
  return 0;
}
