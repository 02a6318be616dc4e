#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "platform/dynamic_library.h"

namespace quelvor::platform {

namespace {

// The folder of the running program, with a trailing slash, or empty when unknown.
std::string program_folder() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

LibraryHandle load_library(const char* file_name) {
  if (file_name == nullptr || *file_name == '\0') return nullptr;
  const std::string name(file_name);
  // A bare file name is looked for beside the program first, as Windows does; a name with a
  // folder is taken as it is.
  if (name.find('/') == std::string::npos) {
    const std::string folder = program_folder();
    if (!folder.empty()) {
      if (void* handle = ::dlopen((folder + name).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    }
  }
  return ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
}

void* get_proc_address(LibraryHandle library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return ::dlsym(library, name);
}

void free_library(LibraryHandle library) {
  if (library != nullptr) ::dlclose(library);
}

}  // namespace quelvor::platform
