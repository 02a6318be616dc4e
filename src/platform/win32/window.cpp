// The window system on the Win32 API: one top-level window of a class of its own with an edit
// box and a push button, message boxes without owner and the message loop. Texts cross between
// code page 936 and the wide functions explicitly, whatever the system's ANSI code page is.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/shown_text.h"
#include "platform/win32/resources.h"
#include "platform/window.h"

namespace quelvor::platform {
namespace {

constexpr unsigned kCodePage = 936;
constexpr wchar_t kClassName[] = L"QuelvorMainWindow";
constexpr int kLinkBoxId = 1001;
constexpr int kStartButtonId = 1002;
// Posted by post_destroy; the window destroys itself when it arrives.
constexpr UINT kDestroyRequest = WM_APP + 1;

std::wstring widen(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  const int n = ::MultiByteToWideChar(kCodePage, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(kCodePage, 0, text, -1, wide.data(), n);
  wide.resize(static_cast<std::size_t>(n - 1));
  return wide;
}

// What a window shows of a text that may come from the site: no control character (a message box
// keeps its line breaks).
std::wstring shown(std::wstring text, LineBreaks breaks = LineBreaks::kAsSpaces) {
  for (wchar_t& unit : text) {
    const bool line_break = unit == L'\n' || unit == L'\r';
    if (line_break && breaks == LineBreaks::kKept) continue;
    if (line_break || unit == L'\t') {
      unit = L' ';
    } else if (hidden_character(static_cast<char32_t>(unit))) {
      unit = L'\xFFFD';
    }
  }
  return text;
}

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int units = static_cast<int>(wide.size());
  const int n =
      ::WideCharToMultiByte(kCodePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(kCodePage, 0, wide.data(), units, bytes.data(), n, nullptr, nullptr);
  return bytes;
}

int control_id(Control control) noexcept {
  return control == Control::kLinkBox ? kLinkBoxId : kStartButtonId;
}

// An icon from 0xAARRGGBB pixels, row by row from the top; null when it cannot be made.
HICON make_icon(int size, const std::vector<std::uint32_t>& pixels) {
  if (size <= 0 ||
      pixels.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size)) {
    return nullptr;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HDC screen = ::GetDC(nullptr);
  HBITMAP color = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ::ReleaseDC(nullptr, screen);
  if (color == nullptr) return nullptr;
  // 0xAARRGGBB in memory on a little-endian machine is B, G, R, A: the DIB's own order.
  std::memcpy(bits, pixels.data(), pixels.size() * sizeof(std::uint32_t));
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
  ICONINFO icon{};
  icon.fIcon = TRUE;
  icon.hbmColor = color;
  icon.hbmMask = mask;
  HICON handle = mask != nullptr ? ::CreateIconIndirect(&icon) : nullptr;
  ::DeleteObject(color);
  if (mask != nullptr) ::DeleteObject(mask);
  return handle;
}

// The window system keeps count of the program's live windows, so that the loop can end.
int live_windows = 0;

class Win32MainWindow final : public MainWindow {
 public:
  Win32MainWindow(const MainWindowDescription& description, MainWindowEvents& events)
      : description_(description), events_(events) {}
  Win32MainWindow(const Win32MainWindow&) = delete;
  Win32MainWindow& operator=(const Win32MainWindow&) = delete;
  ~Win32MainWindow() override {
    destroy();
    if (icon_ != nullptr) ::DestroyIcon(icon_);
  }

  bool create() {
    const Rect& outer = description_.outer;
    // Fixed size with a sunken client edge; minimize box, no maximize box.
    const HWND window = ::CreateWindowExW(
        WS_EX_CLIENTEDGE | WS_EX_APPWINDOW, kClassName,
        shown(widen(description_.caption.c_str())).c_str(),
        WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, outer.left,
        outer.top, outer.width, outer.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    return window != nullptr;
  }

  void show() override {
    if (hwnd_ == nullptr) return;
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
  }

  std::string control_text(Control control) override {
    if (hwnd_ == nullptr) return {};
    const HWND item = ::GetDlgItem(hwnd_, control_id(control));
    const int length = ::GetWindowTextLengthW(item);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(item, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return narrow(text);
  }

  void set_caption(const char* caption) override {
    if (hwnd_ == nullptr) return;
    ::SetWindowTextW(hwnd_, shown(widen(caption)).c_str());
  }

  void enable_control(Control control, bool enabled) override {
    if (hwnd_ == nullptr) return;
    ::EnableWindow(::GetDlgItem(hwnd_, control_id(control)), enabled ? TRUE : FALSE);
  }

  void post_destroy() override {
    if (hwnd_ != nullptr) ::PostMessageW(hwnd_, kDestroyRequest, 0, 0);
  }

  void destroy() override {
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
  }

  bool exists() const override { return hwnd_ != nullptr && ::IsWindow(hwnd_) != FALSE; }

  HWND handle() const noexcept { return hwnd_; }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
      auto* self = static_cast<Win32MainWindow*>(create->lpCreateParams);
      self->hwnd_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<Win32MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcW(window, message, w, l);
    return self->handle_message(message, w, l);
  }

 private:
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
      case WM_CREATE:
        ++live_windows;
        create_controls();
        events_.created();
        return 0;
      case WM_COMMAND:
        if (LOWORD(w) == kStartButtonId && HIWORD(w) == BN_CLICKED) {
          events_.start_button_clicked();
          return 0;
        }
        break;
      // Whenever the window is activated, the control that last had the focus gets it back (the
      // link box at first): a window that is not a dialog box would keep the focus on itself, and
      // a paste after the notice would go nowhere.
      case WM_ACTIVATE:
        if (LOWORD(w) == WA_INACTIVE) {
          const HWND focus = ::GetFocus();
          if (focus != nullptr && ::IsChild(hwnd_, focus) != FALSE) focus_ = focus;
        } else {
          const bool usable = focus_ != nullptr && ::IsWindow(focus_) != FALSE &&
                              ::IsWindowEnabled(focus_) != FALSE;
          ::SetFocus(usable ? focus_ : ::GetDlgItem(hwnd_, kLinkBoxId));
        }
        return 0;
      case kDestroyRequest:
        destroy();
        return 0;
      case WM_DESTROY: {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        --live_windows;
        events_.destroyed();
        return 0;
      }
      default:
        break;
    }
    return ::DefWindowProcW(hwnd_, message, w, l);
  }

  void create_controls() {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto font = reinterpret_cast<WPARAM>(::GetStockObject(DEFAULT_GUI_FONT));
    const Rect& box = description_.link_box;
    // A sunken edge inside a raised frame (the system draws no window edge on a child without a
    // dialog frame, so the frame is the modal dialog one); scrolls sideways; no limit of its own.
    const HWND edit = ::CreateWindowExW(
        WS_EX_CLIENTEDGE | WS_EX_DLGMODALFRAME, L"EDIT",
        widen(description_.link_text.c_str()).c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, box.left, box.top, box.width,
        box.height, hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLinkBoxId)), instance,
        nullptr);
    if (edit != nullptr) {
      ::SendMessageW(edit, WM_SETFONT, font, FALSE);
      ::SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
      ::SendMessageW(edit, EM_SETSEL, 0, 0);  // the caret in front of the text
    }
    const Rect& button = description_.start_button;
    const HWND push = ::CreateWindowExW(
        0, L"BUTTON", widen(description_.start_button_caption.c_str()).c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER | BS_VCENTER, button.left,
        button.top, button.width, button.height, hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStartButtonId)), instance, nullptr);
    if (push != nullptr) ::SendMessageW(push, WM_SETFONT, font, FALSE);
    // A program built without its resources still shows the drawn icon.
    const bool class_icon = ::GetClassLongPtrW(hwnd_, GCLP_HICON) != 0;
    if (!class_icon) icon_ = make_icon(description_.icon_size, description_.icon_pixels);
    if (icon_ != nullptr) {
      ::SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
      ::SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    }
    if (edit != nullptr) ::SetFocus(edit);
  }

  MainWindowDescription description_;
  MainWindowEvents& events_;
  HWND hwnd_ = nullptr;
  HWND focus_ = nullptr;  // the control that had the focus when the window was last deactivated
  HICON icon_ = nullptr;
};

// The top-level window a message belongs to, or null when it is not one of the program's.
HWND main_window_of(HWND window) {
  if (window == nullptr) return nullptr;
  const HWND root = ::GetAncestor(window, GA_ROOT);
  wchar_t name[64] = {};
  ::GetClassNameW(root, name, 64);
  return std::wcscmp(name, kClassName) == 0 ? root : nullptr;
}

// Esc closes the window whichever control has the focus; Tab moves the focus between the
// controls. Answers whether the message was handled here.
bool pre_translate(MSG& message) {
  const HWND main = main_window_of(message.hwnd);
  if (main == nullptr) return false;
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    ::DestroyWindow(main);
    return true;
  }
  // A window that is not a dialog box does not take the focus on to the next control itself.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB) {
    const bool back = (::GetKeyState(VK_SHIFT) & 0x8000) != 0;
    if (const HWND next = ::GetNextDlgTabItem(main, ::GetFocus(), back ? TRUE : FALSE)) {
      ::SetFocus(next);
    }
    return true;
  }
  return ::IsDialogMessageW(main, &message) != FALSE;
}

void dispatch(MSG& message) {
  if (pre_translate(message)) return;
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

class Win32WindowSystem final : public WindowSystem {
 public:
  Win32WindowSystem() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Win32MainWindow::procedure;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // The icon of the program's resources, at the sizes this screen uses for large and small icons.
    window_class.hIcon = static_cast<HICON>(
        ::LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(QUELVOR_ICON_RESOURCE), IMAGE_ICON,
                     ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), LR_SHARED));
    window_class.hIconSm = static_cast<HICON>(
        ::LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(QUELVOR_ICON_RESOURCE), IMAGE_ICON,
                     ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    window_class.lpszClassName = kClassName;
    ::RegisterClassExW(&window_class);
  }

  ScreenSize screen_size() override {
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }

  std::unique_ptr<MainWindow> create_main_window(const MainWindowDescription& description,
                                                 MainWindowEvents& events) override {
    auto window = std::make_unique<Win32MainWindow>(description, events);
    window->create();
    return window;
  }

  void message_box(const char* text, const char* title) override {
    ::MessageBoxW(nullptr, shown(widen(text), LineBreaks::kKept).c_str(),
                  shown(widen(title)).c_str(), MB_OK | MB_TASKMODAL);
  }

  void process_pending_events() override {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      dispatch(message);
    }
  }

  void run_event_loop() override {
    MSG message;
    while (live_windows > 0 && ::GetMessageW(&message, nullptr, 0, 0) > 0) dispatch(message);
  }

  ProgramFolder program_folder() override {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return {{}, false};
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return {{}, false};
    const std::wstring folder = path.substr(0, slash);
    std::string cp936 = narrow(folder);
    // Exact when it converts back to the same characters.
    const bool exact = widen(cp936.c_str()) == folder;
    return {std::move(cp936), exact};
  }

  bool set_current_directory(const char* folder) override {
    const std::wstring wide = widen(folder);
    return !wide.empty() && ::SetCurrentDirectoryW(wide.c_str()) != FALSE;
  }
};

}  // namespace

std::unique_ptr<WindowSystem> open_window_system() {
  return std::make_unique<Win32WindowSystem>();
}

}  // namespace quelvor::platform
