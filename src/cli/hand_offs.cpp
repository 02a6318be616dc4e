/*
 * Binds the hand-off library's function by name and wraps it as a SendFunction that passes the
 * arguments in the library's order. ResultKeepingHandOff binds lazily through the injected
 * BindFunction and records each call's outcome, in order, for the exit code and --wait.
 */
#include "cli/hand_offs.h"

#include <utility>

#include "job/hand_off_function.h"
#include "platform/dynamic_library.h"

namespace quelvor::cli {

SendFunction bind_library_function(TextView library_file_name) {
  const platform::LibraryHandle library = platform::load_library(Text(library_file_name).c_str());
  if (library == nullptr) return {};
  void* found = platform::get_proc_address(library, kHandOffFunction);
  if (found == nullptr) {
    // Only a library that lacks the function is freed here; a library whose function was found is
    // never freed, so the pointer captured below stays valid.
    platform::free_library(library);
    return {};
  }
  const auto function = reinterpret_cast<HandOffFunction>(found);
  return [function](const HandOffArguments& a) {
    return function(a.audio_address, a.unused_2, a.unused_3, a.unused_4, a.unused_5, a.unused_6,
                    a.save_folder, a.file_name, a.user_agent, a.flag);
  };
}

ResultKeepingHandOff::ResultKeepingHandOff(TextView library_file_name, BindFunction bind)
    : library_(library_file_name), bind_(std::move(bind)) {}

bool ResultKeepingHandOff::send(const HandOffArguments& arguments) {
  if (!function_) function_ = bind_();
  // A failed binding records nothing and answers false; a library result other than 0 still
  // answers true, and that result is only kept in sent_.
  if (!function_) return false;
  const int result = function_(arguments);
  const bool no_audio_address =
      arguments.audio_address == nullptr || arguments.audio_address[0] == '\0';
  sent_.push_back({arguments.save_folder, arguments.file_name, result, no_audio_address});
  return true;
}

}  // namespace quelvor::cli
