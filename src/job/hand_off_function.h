// The download manager's hand-off function, declared once for the program that calls it, the
// library that defines it and the stand-ins the tests build in the library's place: a definition
// that differs from this declaration does not compile. It includes nothing, so that all of them
// can include it.
#pragma once

// How the function is called, and how a library exports a function: on Windows __stdcall, the
// library linked to export it under its plain name, without the "@40" of that convention;
// elsewhere the C convention, the symbol shown even by a library built with hidden visibility.
// A declaration alone exports nothing: only the library that defines the function shows it.
#if defined(_WIN32)
#define QUELVOR_HAND_OFF_CALL __stdcall
#define QUELVOR_HAND_OFF_EXPORT __declspec(dllexport)
#else
#define QUELVOR_HAND_OFF_CALL
#define QUELVOR_HAND_OFF_EXPORT __attribute__((visibility("default")))
#endif

// Hands one download over; the arguments are those of quelvor::HandOffArguments, in its order.
// Texts are NUL-terminated code page 936 strings; any of them may be null. The program does not
// look at the result. Nothing is thrown across the library's border.
extern "C" QUELVOR_HAND_OFF_EXPORT int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(
    const char* audio_address, const char* unused_2, const char* unused_3, const char* unused_4,
    const char* unused_5, const char* unused_6, const char* save_folder, const char* file_name,
    const char* user_agent, int flag) noexcept;

namespace quelvor {

// The name the library exports the function under, and its type once looked up by that name.
inline constexpr const char* kHandOffFunction = "sendToIdm_xyyx";
using HandOffFunction = decltype(&sendToIdm_xyyx);

}  // namespace quelvor
