// Loading a shared library at run time and finding a function in it.
#pragma once

namespace quelvor::platform {

// The file name of the download manager's hand-off library on this system.
#if defined(_WIN32)
inline constexpr const char* kHandOffLibraryFile = "CIDM.dll";
#else
inline constexpr const char* kHandOffLibraryFile = "CIDM.so";
#endif

using LibraryHandle = void*;

// Loads a library by file name (code page 936), looking in the program's folder first and then
// where the system looks for libraries. Null when it cannot be loaded.
LibraryHandle load_library(const char* file_name);
// The address of an exported function, or null.
void* get_proc_address(LibraryHandle library, const char* name);
void free_library(LibraryHandle library);

}  // namespace quelvor::platform
