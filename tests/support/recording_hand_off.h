// A hand-off for tests and benchmarks that loads no library. Each call's arguments go at once to
// the recorder the caller gives (a line in its log, checks of the arguments, a list of addresses),
// so that the hand-offs keep their place among the other events; the call then answers what the
// caller chose: true as a library that was found and called, false as one that could not be
// loaded. library_name() names the stand-in library in messages.
#pragma once

#include <functional>
#include <utility>

#include "core/text.h"
#include "job/hand_off.h"

namespace quelvor::testing {

class RecordingHandOff final : public HandOff {
 public:
  using Recorder = std::function<void(const HandOffArguments&)>;

  explicit RecordingHandOff(Recorder record, bool works = true, Text library = "CIDM.test")
      : record_(std::move(record)), works_(works), library_(std::move(library)) {}

  bool send(const HandOffArguments& arguments) override {
    record_(arguments);
    return works_;
  }
  Text library_name() const override { return library_; }

 private:
  Recorder record_;
  bool works_;
  Text library_;
};

}  // namespace quelvor::testing
