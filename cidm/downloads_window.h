// The downloads window (the program quelvor-downloads) as the hand-off library starts it: at most
// one per state folder, that is per user and aria2, known by the lock it holds while it runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quelvor::cidm {

inline constexpr char kWindowProgram[] = "quelvor-downloads";
inline constexpr char kWindowLockFile[] = "window.lock";  // in the state folder

// The lock of the downloads window of a state folder, held while an object holds it.
class WindowLock {
 public:
  enum class State {
    kHeld,         // this object holds it: no other window of the folder runs
    kTaken,        // another window of the folder holds it
    kUnavailable,  // it cannot be made (see problem): the folder is not private, not a file...
  };

  // Takes the lock of the state folder `state_folder` without waiting. The lock file is a regular
  // file of the user's, mode 0600, never followed through a symbolic link.
  static WindowLock take(const std::string& state_folder);

  WindowLock(WindowLock&& other) noexcept;
  WindowLock& operator=(WindowLock&&) = delete;
  WindowLock(const WindowLock&) = delete;
  ~WindowLock();

  State state() const { return state_; }
  const std::string& problem() const { return problem_; }

 private:
  WindowLock(State state, int descriptor, std::string problem);
  State state_;
  int descriptor_;
  std::string problem_;
};

// Whether the library should start a downloads window after a hand-off, given what it knows.
struct WindowWish {
  bool display = false;           // the caller has a display (DISPLAY is set and not empty)
  bool settings_allow = true;     // the settings file does not say window = no
  bool queued_elsewhere = false;  // the download went to a manager with a window of its own
};

// Starts the downloads window detached, as the aria2 daemon is started, when `wish` allows it,
// this process has not started one for the state folder before (a window the user closed is not
// opened again for the rest of the book), and no window of the folder runs. The program is the
// one beside the library file `library_file`, else the first in PATH. Never waits for it.
// Returns the process id of the window started, if one was.
std::optional<int> start_downloads_window(const WindowWish& wish, std::string_view library_file);

}  // namespace quelvor::cidm
