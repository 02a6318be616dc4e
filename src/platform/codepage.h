// Code page conversion as the platform offers it: the two conversion functions of the system's
// code page layer, shaped and named like the platform's own, for code page 936 only.
#pragma once

namespace quelvor::platform {

inline constexpr unsigned kCodePage936 = 936;

// WideCharToMultiByte flag: a base character followed by a nonspacing mark is converted as the
// precomposed character when the code page has a form for it; otherwise the two are converted
// separately.
inline constexpr unsigned long kCompositeCheck = 0x200;

// Converts `source_length` bytes of `source` (-1: up to and including its first zero byte) to
// UTF-16 code units. Sequences that are not valid in the code page become '?'. With
// `destination_units` 0 nothing is written and the answer is the number of units needed;
// otherwise the answer is the number of units written. Answers 0 on failure: a code page other
// than 936, flags other than 0, a null or empty source, a destination too small.
int MultiByteToWideChar(unsigned code_page, unsigned long flags, const char* source,
                        int source_length, char16_t* destination, int destination_units);

// Converts `source_units` UTF-16 code units of `source` (-1: up to and including its first NUL
// unit) to code page bytes. Code units without a form in the code page become `default_char`
// (one character of one or two bytes; null: '?'), and `*used_default_char`, when given, tells
// whether that happened. Flags are 0 or kCompositeCheck. Size queries, answers and failures as
// for MultiByteToWideChar, counted in bytes.
int WideCharToMultiByte(unsigned code_page, unsigned long flags, const char16_t* source,
                        int source_units, char* destination, int destination_bytes,
                        const char* default_char, bool* used_default_char);

}  // namespace quelvor::platform
