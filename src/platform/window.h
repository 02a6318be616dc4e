// The window system as the shell uses it: one fixed-size top-level window with a link box and a
// start button, message boxes without owner, event dispatching, and the program's folder and
// current directory. Shaped after the Win32 window functions named beside each operation, so
// that each system puts its own toolkit behind it. Every text here is a code page 936 byte
// string; each implementation converts at its toolkit's border.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quelvor::platform {

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScreenSize {
  int width = 0;
  int height = 0;
};

// The program file's folder in code page 936. Not `exact` when its path holds characters that
// the code page lacks (they are shown as "?") or cannot be read: the path then names another
// folder, or none, and nothing can be stored in the program's folder by it.
struct ProgramFolder {
  std::string path;
  bool exact = true;
};

// The window's two controls (the child window identifiers of GetDlgItem).
enum class Control { kLinkBox, kStartButton };

// Everything CreateWindowEx and the controls' creation need, as the shell lays it out.
struct MainWindowDescription {
  std::string caption;
  // The outer rectangle, frame and title bar included, in screen coordinates.
  Rect outer;
  // Controls in client coordinates.
  Rect link_box;
  std::string link_text;  // the caret is put in front of it
  Rect start_button;
  std::string start_button_caption;
  // A square icon of icon_size × icon_size pixels, 0xAARRGGBB, row by row from the top.
  int icon_size = 0;
  std::vector<std::uint32_t> icon_pixels;
};

// What the window procedure reports, always on the window's thread.
class MainWindowEvents {
 public:
  virtual ~MainWindowEvents() = default;
  // WM_CREATE: during create_main_window, before the window is shown.
  virtual void created() = 0;
  // WM_COMMAND with BN_CLICKED from the start button.
  virtual void start_button_clicked() = 0;
  // WM_DESTROY: the window is gone, whichever way it went (close box, system menu, Esc, destroy
  // or post_destroy). Reported once.
  virtual void destroyed() = 0;
};

// The main window. The object outlives the window it stands for: once the window is destroyed,
// reads answer the empty text and changes do nothing.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // ShowWindow: maps the window at its outer rectangle.
  virtual void show() = 0;
  // GetDlgItemText.
  virtual std::string control_text(Control control) = 0;
  // SetWindowText on the window itself: the title bar, at once.
  virtual void set_caption(const char* caption) = 0;
  // EnableWindow on a control. A disabled button shows as such and delivers no click.
  virtual void enable_control(Control control, bool enabled) = 0;
  // PostMessage of a destruction request: the event loop destroys the window once the running
  // event handler has returned.
  virtual void post_destroy() = 0;
  // DestroyWindow, at once.
  virtual void destroy() = 0;
  // IsWindow.
  virtual bool exists() const = 0;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // GetSystemMetrics(SM_CXSCREEN, SM_CYSCREEN): the whole primary screen.
  virtual ScreenSize screen_size() = 0;
  // CreateWindowEx, hidden; `events.created()` runs before this returns. `events` must outlive
  // the window object.
  virtual std::unique_ptr<MainWindow> create_main_window(const MainWindowDescription& description,
                                                         MainWindowEvents& events) = 0;
  // MessageBox(nullptr, text, title, MB_OK | MB_TASKMODAL): one OK button, no icon, no owner; no
  // window of the program takes input until it is closed (OK, Esc or its close box).
  virtual void message_box(const char* text, const char* title) = 0;
  // PeekMessage and DispatchMessage: dispatches the events already waiting and returns as soon
  // as none is left.
  virtual void process_pending_events() = 0;
  // The GetMessage loop: returns once the program's last window has been destroyed.
  virtual void run_event_loop() = 0;
  // GetModuleFileName up to, not including, the last separator: the program file's folder.
  virtual ProgramFolder program_folder() = 0;
  // SetCurrentDirectory. False when the folder cannot be made current.
  virtual bool set_current_directory(const char* folder) = 0;
};

// The window system of this platform. Opens the display; one per program.
std::unique_ptr<WindowSystem> open_window_system();

}  // namespace quelvor::platform
