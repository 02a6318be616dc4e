// Code page conversion on the system's own conversion functions, held to the rules of this
// layer: code page 936 only, and no flags beyond the ones the layer names.
#include <windows.h>

#include "platform/codepage.h"

namespace quelvor::platform {

int MultiByteToWideChar(unsigned code_page, unsigned long flags, const char* source,
                        int source_length, char16_t* destination, int destination_units) {
  if (code_page != kCodePage936 || flags != 0) return 0;
  if (source == nullptr || source_length == 0 || source_length < -1) return 0;
  if (destination_units < 0 || (destination_units > 0 && destination == nullptr)) return 0;
  return ::MultiByteToWideChar(code_page, 0, source, source_length,
                               reinterpret_cast<wchar_t*>(destination), destination_units);
}

int WideCharToMultiByte(unsigned code_page, unsigned long flags, const char16_t* source,
                        int source_units, char* destination, int destination_bytes,
                        const char* default_char, bool* used_default_char) {
  if (code_page != kCodePage936 || (flags != 0 && flags != kCompositeCheck)) return 0;
  if (source == nullptr || source_units == 0 || source_units < -1) return 0;
  if (destination_bytes < 0 || (destination_bytes > 0 && destination == nullptr)) return 0;
  // The default character is one character of the code page: one byte, or a lead byte and the
  // byte after it; an empty text or a lone lead byte is refused.
  if (default_char != nullptr) {
    const auto first = static_cast<unsigned char>(default_char[0]);
    const bool lead = first >= 0x81 && first <= 0xFE;
    if (first == 0 || (lead && default_char[1] == '\0')) return 0;
  }
  BOOL used = FALSE;
  const int n = ::WideCharToMultiByte(code_page, static_cast<DWORD>(flags),
                                      reinterpret_cast<const wchar_t*>(source), source_units,
                                      destination, destination_bytes, default_char, &used);
  if (used_default_char != nullptr) *used_default_char = n != 0 && used != FALSE;
  return n;
}

}  // namespace quelvor::platform
