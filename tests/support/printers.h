// Readable test failure output for the system's value types: printable ASCII as it is, every
// other byte as \xHH.
#pragma once

#include <cstdio>
#include <ostream>
#include <string_view>

#include "core/byte_set.h"
#include "core/text.h"
#include "core/text_array.h"

namespace quelvor {

inline void print_bytes(std::string_view bytes, std::ostream* os) {
  *os << '"';
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\' && b != '"') {
      *os << c;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      *os << buf;
    }
  }
  *os << '"';
}

inline void PrintTo(const Text& t, std::ostream* os) {
  print_bytes(t.bytes(), os);
}
inline void PrintTo(TextView t, std::ostream* os) {
  print_bytes(t.bytes(), os);
}
inline void PrintTo(const ByteSet& b, std::ostream* os) {
  print_bytes(b.bytes(), os);
}
inline void PrintTo(const TextArray& a, std::ostream* os) {
  *os << '{';
  for (const Text& t : a) {
    print_bytes(t.bytes(), os);
    *os << ',';
  }
  *os << '}';
}

}  // namespace quelvor
