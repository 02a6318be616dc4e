// Libraries loaded at run time on Windows. The name is code page 936 text and is converted
// explicitly, so that loading does not depend on the system's ANSI code page.
#include <windows.h>

#include <string>

#include "platform/dynamic_library.h"

namespace quelvor::platform {
namespace {

std::wstring widen_936(const char* text) {
  const int n = ::MultiByteToWideChar(936, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(936, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// The folder of the running program, with a trailing backslash, or empty when unknown.
std::wstring program_folder() {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

LibraryHandle load_library(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  const std::wstring name = widen_936(file_name);
  if (name.empty()) return nullptr;
  // A bare file name is looked for beside the program first; a name with a folder is taken as
  // it is.
  if (name.find_first_of(L"\\/:") == std::wstring::npos) {
    const std::wstring folder = program_folder();
    if (!folder.empty()) {
      const std::wstring beside = folder + name;
      if (HMODULE module =
              ::LoadLibraryExW(beside.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        return module;
      }
    }
  }
  return ::LoadLibraryW(name.c_str());
}

void* get_proc_address(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(LibraryHandle library) {
  if (library != nullptr) ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace quelvor::platform
