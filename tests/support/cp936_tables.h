// Windows' conversion tables for code page 936, read from the fixture the tests and the fuzz target
// check the code page layer against (tests/platform/fixtures/cp936_windows.txt).
#pragma once

#include <cstddef>
#include <fstream>
#include <istream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::testing {

// decode maps a code (one byte, or lead * 0x100 + trail) to its unit, encode maps a unit to its
// code (best-fit forms included); kNone marks what becomes the default character '?'.
struct Cp936Tables {
  static constexpr int kNone = -1;
  std::vector<int> decode = std::vector<int>(0x10000, kNone);
  std::vector<int> encode = std::vector<int>(0x10000, kNone);
};

namespace cp936_detail {

[[noreturn]] inline void bad_fixture(std::string_view path, std::string_view why) {
  throw std::runtime_error(std::string(path) + ": " + std::string(why));
}

// Lines "first-key first-value count" in hex; both advance by one over the run.
inline void read_runs(std::string_view path, std::istream& in, long entries,
                      std::vector<int>& table, std::vector<int>* inverse) {
  while (entries > 0) {
    std::string line;
    if (!std::getline(in, line)) bad_fixture(path, "ends early");
    std::istringstream fields(line);
    long key = 0, value = 0, count = 0;
    if (!(fields >> std::hex >> key >> value >> count) || count <= 0 || count > entries ||
        key + count > 0x10000 || value + count > 0x10000) {
      bad_fixture(path, "bad line " + line);
    }
    for (long i = 0; i < count; ++i) {
      table[static_cast<std::size_t>(key + i)] = static_cast<int>(value + i);
      if (inverse != nullptr) {
        (*inverse)[static_cast<std::size_t>(value + i)] = static_cast<int>(key + i);
      }
    }
    entries -= count;
  }
}

}  // namespace cp936_detail

// The tables in the fixture at `path`: sections "decode N" (whose runs fill both tables) and
// "best-fit N" (encode only), "#" lines and empty lines skipped. Throws std::runtime_error, naming
// the file and the fault, when it cannot be read or is malformed.
inline Cp936Tables read_cp936_tables(std::string_view path) {
  Cp936Tables t;
  std::ifstream in{std::string(path)};
  if (!in) cp936_detail::bad_fixture(path, "cannot be read");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string section;
    long entries = 0;
    if (!(fields >> section >> std::hex >> entries)) {
      cp936_detail::bad_fixture(path, "bad line " + line);
    }
    if (section == "decode") {
      cp936_detail::read_runs(path, in, entries, t.decode, &t.encode);
    } else if (section == "best-fit") {
      cp936_detail::read_runs(path, in, entries, t.encode, nullptr);
    } else {
      cp936_detail::bad_fixture(path, "unknown section " + section);
    }
  }
  return t;
}

}  // namespace quelvor::testing
