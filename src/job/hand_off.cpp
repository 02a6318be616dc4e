/*
 * Binds the download manager's library lazily. The first send loads it by name and looks up
 * kHandOffFunction, and later sends reuse both. The destructor passes the handle to free_library
 * whether or not a send ever set it.
 */
#include "job/hand_off.h"

#include "platform/dynamic_library.h"

namespace quelvor {

LibraryHandOff::LibraryHandOff(TextView library_file_name) : library_(library_file_name) {}

LibraryHandOff::~LibraryHandOff() {
  platform::free_library(handle_);
}

bool LibraryHandOff::send(const HandOffArguments& a) {
  if (function_ == nullptr) {
    // A library loaded by an earlier send whose lookup then failed is kept, so a later send
    // retries only the lookup.
    if (handle_ == nullptr) handle_ = platform::load_library(library_.c_str());
    if (handle_ == nullptr) return false;
    function_ = platform::get_proc_address(handle_, kHandOffFunction);
    if (function_ == nullptr) return false;
  }
  const auto send_to_manager = reinterpret_cast<HandOffFunction>(function_);
  send_to_manager(a.audio_address, a.unused_2, a.unused_3, a.unused_4, a.unused_5, a.unused_6,
                  a.save_folder, a.file_name, a.user_agent, a.flag);
  return true;
}

}  // namespace quelvor
