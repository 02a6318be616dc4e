// The hand-offs of the terminal program: the same call of the same library function as the
// window's, with each call's result kept, for the exit code and --wait.
#pragma once

#include <functional>
#include <vector>

#include "core/text.h"
#include "job/hand_off.h"

namespace quelvor::cli {

// Calls the library's function with one hand-off's arguments and answers its result (0: queued).
using SendFunction = std::function<int(const HandOffArguments&)>;
// Binds the library's function; an empty function when the library cannot be loaded or lacks it.
using BindFunction = std::function<SendFunction()>;

// The library's function looked up by name in the library loaded as the window program loads
// it: beside the program first, then where the system looks for libraries. The library stays
// loaded for the rest of the run.
SendFunction bind_library_function(TextView library_file_name);

// One hand-off as it went.
struct SentEpisode {
  Text save_folder;
  Text file_name;
  int result = 0;
  bool no_audio_address = false;  // the episode's page held none: an empty one was handed over
};

// Binds the function at the first hand-off (again at the next, while that fails) and keeps it.
class ResultKeepingHandOff final : public HandOff {
 public:
  ResultKeepingHandOff(TextView library_file_name, BindFunction bind);

  bool send(const HandOffArguments& arguments) override;
  Text library_name() const override { return library_; }

  // Every hand-off made, in order.
  const std::vector<SentEpisode>& sent() const { return sent_; }

 private:
  Text library_;
  BindFunction bind_;
  SendFunction function_;
  std::vector<SentEpisode> sent_;
};

}  // namespace quelvor::cli
