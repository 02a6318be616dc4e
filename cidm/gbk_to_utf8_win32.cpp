/*
 * Converts with the system's code page 936: bytes to UTF-16, then a sizing call and a filling call
 * to UTF-8.
 */
#include <windows.h>

#include <climits>

#include "gbk_to_utf8.h"

namespace quelvor::cidm {
namespace {

constexpr UINT kGbk = 936;

}  // namespace

// The system's own conversion: code page 936 to UTF-16, then to UTF-8.
std::optional<std::string> gbk_to_utf8(std::string_view gbk) {
  if (gbk.empty()) return std::string();
  if (gbk.size() > INT_MAX / 4) return std::nullopt;
  const int size = static_cast<int>(gbk.size());
  // Each byte gives at most one UTF-16 unit, so a buffer as long as the input suffices.
  std::wstring units(gbk.size(), L'\0');
  const int unit_count = MultiByteToWideChar(kGbk, 0, gbk.data(), size, units.data(), size);
  if (unit_count <= 0) return std::nullopt;
  const int byte_count =
      WideCharToMultiByte(CP_UTF8, 0, units.data(), unit_count, nullptr, 0, nullptr, nullptr);
  if (byte_count <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(byte_count), '\0');
  WideCharToMultiByte(CP_UTF8, 0, units.data(), unit_count, utf8.data(), byte_count, nullptr,
                      nullptr);
  return utf8;
}

}  // namespace quelvor::cidm
