// The hand-off of one episode to the download manager, through the function its library
// exports.
#pragma once

#include "core/text.h"
#include "job/hand_off_function.h"

namespace quelvor {

// The ten arguments of one hand-off, in the order the library's function (sendToIdm_xyyx, in
// job/hand_off_function.h) takes them. Texts are NUL-terminated code page 936 strings; a null
// pointer is an absent text.
struct HandOffArguments {
  const char* audio_address;
  const char* unused_2;
  const char* unused_3;
  const char* unused_4;
  const char* unused_5;
  const char* unused_6;
  const char* save_folder;
  const char* file_name;
  const char* user_agent;
  int flag;
};

class HandOff {
 public:
  virtual ~HandOff() = default;
  // Hands one download over. False when the library cannot be loaded or lacks the function;
  // the call's own result is not looked at.
  virtual bool send(const HandOffArguments& arguments) = 0;
  // The library's file name, for messages.
  virtual Text library_name() const = 0;
};

// Loads the library by name at the first hand-off (the program's folder first, then the system's
// usual search) and looks the function up; both stay bound for later hand-offs.
class LibraryHandOff final : public HandOff {
 public:
  explicit LibraryHandOff(TextView library_file_name);
  ~LibraryHandOff() override;
  LibraryHandOff(const LibraryHandOff&) = delete;
  LibraryHandOff& operator=(const LibraryHandOff&) = delete;

  bool send(const HandOffArguments& arguments) override;
  Text library_name() const override { return library_; }

 private:
  Text library_;
  void* handle_ = nullptr;
  void* function_ = nullptr;
};

}  // namespace quelvor
