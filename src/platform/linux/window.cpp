// The window system on FLTK 1.3 under X11. Texts reach the toolkit in UTF-8 and come back in code
// page 936. FLTK draws each string in one font without falling back to others, so the default
// sans-serif font is replaced by one that has Chinese.
#include "platform/window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/shown_text.h"
#include "platform/codepage.h"
#include "platform/linux/chinese_font.h"

// Xlib's own flush of the requests it holds, which the extension libraries use (declared in
// Xlibint.h, whose macros would clash with the standard library's names here). XFlush does this
// and then reads whatever events have come meanwhile.
extern "C" void _XSend(Display* display, const char* data, long size);

// The toolkit's switch for the transient-for hint it gives every dialog it maps (defined, not
// declared, by FLTK 1.3).
extern int fl_disable_transient_for;

namespace quelvor::platform {

namespace {

// --- Texts across the toolkit's border ----------------------------------------------------------

std::string to_utf8(std::string_view cp936) {
  if (cp936.empty() || cp936.size() > INT32_MAX / 2) return {};
  const int length = static_cast<int>(cp936.size());
  const int units = MultiByteToWideChar(kCodePage936, 0, cp936.data(), length, nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  MultiByteToWideChar(kCodePage936, 0, cp936.data(), length, wide.data(), units);

  UErrorCode error = U_ZERO_ERROR;
  int32_t bytes = 0;
  u_strToUTF8WithSub(nullptr, 0, &bytes, wide.data(), units, 0xFFFD, nullptr, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  error = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), bytes, nullptr, wide.data(), units, 0xFFFD, nullptr, &error);
  return U_SUCCESS(error) ? utf8 : std::string();
}

std::string to_utf8(const char* cp936) {
  return cp936 == nullptr ? std::string() : to_utf8(std::string_view(cp936));
}

// Malformed UTF-8 and characters the code page lacks become '?'.
std::string to_cp936(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > INT32_MAX / 2) return {};
  const auto length = static_cast<int32_t>(utf8.size());
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  u_strFromUTF8WithSub(nullptr, 0, &units, utf8.data(), length, u'?', nullptr, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return {};
  if (units <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  error = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), units, nullptr, utf8.data(), length, u'?', nullptr, &error);
  if (U_FAILURE(error)) return {};

  const int bytes =
      WideCharToMultiByte(kCodePage936, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(kCodePage936, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
  return out;
}

// --- Look -------------------------------------------------------------------------------------

// Every window of the program carries this class, so that other programs can tell them.
constexpr const char* kWindowClass = "Quelvor";

// The window's title and icon names in UTF-8, typed so: the legacy ones (WM_NAME, WM_ICON_NAME)
// and, with `with_current`, also the current ones (_NET_WM_NAME, _NET_WM_ICON_NAME). The toolkit
// writes the legacy names as Latin-1 text (STRING) although they hold UTF-8, which a window
// manager or task bar reading them shows garbled; after each show they are written again.
void write_window_names(Fl_Window& window, bool with_current) {
  if (!window.shown() || window.label() == nullptr) return;
  static const Atom utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
  static const Atom net_name = XInternAtom(fl_display, "_NET_WM_NAME", False);
  static const Atom net_icon_name = XInternAtom(fl_display, "_NET_WM_ICON_NAME", False);
  const auto* name = reinterpret_cast<const unsigned char*>(window.label());
  const auto length = static_cast<int>(std::char_traits<char>::length(window.label()));
  for (const Atom property : {net_name, XA_WM_NAME, net_icon_name, XA_WM_ICON_NAME}) {
    if (!with_current && (property == net_name || property == net_icon_name)) continue;
    XChangeProperty(fl_display, fl_xid(&window), property, utf8, 8, PropModeReplace, name, length);
  }
}

void name_window_in_utf8(Fl_Window& window) {
  write_window_names(window, false);
}

bool window_manager_running() {
  Atom check = XInternAtom(fl_display, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long left = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(fl_display, XDefaultRootWindow(fl_display), check, 0, 1,
                                        False, XA_WINDOW, &type, &format, &items, &left, &data);
  if (data != nullptr) XFree(data);
  return status == Success && type == XA_WINDOW && items == 1;
}

// Makes the toolkit's sans-serif fonts (plain and bold) the family chosen by
// chinese_font_family(), as use_chinese_font() does; nothing for an empty family. Called once: the
// toolkit keeps the names it is given, so they live as long as the program.
void use_font_family(std::string_view family) {
  if (family.empty()) return;
  // The toolkit reads a name's first character as its style: ' ' plain, 'B' bold.
  static const std::string plain = " " + std::string(family);
  static const std::string bold = "B" + std::string(family);
  Fl::set_font(FL_HELVETICA, plain.c_str());
  Fl::set_font(FL_HELVETICA_BOLD, bold.c_str());
}

// --- Message box ------------------------------------------------------------------------------

// Draws its text as it is: '@' starts no symbol and '&' marks no shortcut.
class PlainText final : public Fl_Box {
 public:
  PlainText(int x, int y, int w, int h, std::string text, Fl_Align align)
      : Fl_Box(x, y, w, h), text_(std::move(text)), align_(align) {}

  void draw() override {
    draw_box();
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    fl_color(FL_FOREGROUND_COLOR);
    fl_draw(text_.c_str(), x(), y(), w(), h(), align_, nullptr, 0);
  }

 private:
  std::string text_;
  Fl_Align align_;
};

constexpr int kMessageMargin = 20;
constexpr int kMessageMinWidth = 180;
constexpr int kMessageButtonWidth = 80;
constexpr int kMessageButtonHeight = 26;
constexpr int kMessageStripHeight = 46;
constexpr const char* kOkCaption = "\xE7\xA1\xAE\xE5\xAE\x9A";  // 确定, in UTF-8

// One OK button, no icon, no owner; modal for the whole program while it is shown.
void run_message_box(const std::string& text, const std::string& title) {
  int screen_x = 0;
  int screen_y = 0;
  int screen_w = 0;
  int screen_h = 0;
  Fl::screen_xywh(screen_x, screen_y, screen_w, screen_h, 0);

  // Long lines wrap (at spaces) to three quarters of the screen.
  const int max_text_width = std::max(kMessageMinWidth, screen_w * 3 / 4 - 2 * kMessageMargin);
  fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
  int text_w = 0;
  int text_h = 0;
  fl_measure(text.c_str(), text_w, text_h, 0);
  Fl_Align align = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
  if (text_w > max_text_width) {
    text_w = max_text_width;
    fl_measure(text.c_str(), text_w, text_h, 0);
    align |= FL_ALIGN_WRAP;
  }
  text_h = std::max(text_h, fl_height());

  const int width = std::max(kMessageMinWidth, text_w + 2 * kMessageMargin);
  const int text_area = text_h + 2 * kMessageMargin;
  const int height = text_area + kMessageStripHeight;

  Fl_Group::current(nullptr);
  Fl_Double_Window box(screen_x + (screen_w - width) / 2, screen_y + (screen_h - height) / 2, width,
                       height);
  box.copy_label(title.c_str());
  // The text on white above a strip with the button, in the window's own colour.
  auto* area = new Fl_Box(FL_FLAT_BOX, 0, 0, width, text_area, nullptr);
  area->color(FL_WHITE);
  new PlainText(kMessageMargin, kMessageMargin, width - 2 * kMessageMargin, text_h, text, align);
  auto* ok = new Fl_Button(width - kMessageMargin - kMessageButtonWidth,
                           text_area + (kMessageStripHeight - kMessageButtonHeight) / 2,
                           kMessageButtonWidth, kMessageButtonHeight, kOkCaption);
  ok->shortcut(FL_Enter);
  ok->callback([](Fl_Widget*, void* window) { static_cast<Fl_Window*>(window)->hide(); }, &box);
  box.end();
  box.size_range(width, height, width, height);
  box.set_modal();
  // Owned by no window: the toolkit would make every dialog transient for its first window.
  fl_disable_transient_for = 1;
  box.show();
  fl_disable_transient_for = 0;
  name_window_in_utf8(box);
  ok->take_focus();
  // OK, Enter, Esc and the close box all hide the box.
  while (box.shown()) Fl::wait();
}

// --- Main window ------------------------------------------------------------------------------

// Enter moves no focus and presses no button in the main window, whichever control has the
// focus; the window keeps the key to itself.
class MainFrame final : public Fl_Double_Window {
 public:
  using Fl_Double_Window::Fl_Double_Window;

  int handle(int event) override {
    const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && enter) return 1;
    return Fl_Double_Window::handle(event);
  }
};

class FltkMainWindow final : public MainWindow {
 public:
  FltkMainWindow(const MainWindowDescription& d, MainWindowEvents& events)
      : events_(events), outer_(d.outer) {
    icon_rgba_.reserve(d.icon_pixels.size() * 4);
    for (const std::uint32_t argb : d.icon_pixels) {
      icon_rgba_.push_back(static_cast<unsigned char>(argb >> 16));
      icon_rgba_.push_back(static_cast<unsigned char>(argb >> 8));
      icon_rgba_.push_back(static_cast<unsigned char>(argb));
      icon_rgba_.push_back(static_cast<unsigned char>(argb >> 24));
    }
    if (d.icon_size > 0 && d.icon_pixels.size() == static_cast<std::size_t>(d.icon_size) *
                                                       static_cast<std::size_t>(d.icon_size)) {
      icon_ = std::make_unique<Fl_RGB_Image>(icon_rgba_.data(), d.icon_size, d.icon_size, 4);
      // Message boxes carry the program's icon as well.
      Fl_Window::default_icon(icon_.get());
    }

    // Without a window manager there is no frame: the client area is the outer rectangle. With
    // one, the client shrinks by the frame once it is known (fit_frame).
    Fl_Group::current(nullptr);
    window_ = std::make_unique<MainFrame>(outer_.left, outer_.top, outer_.width, outer_.height);
    window_->copy_label(shown_text(to_utf8(d.caption)).c_str());
    window_->xclass(kWindowClass);
    // The sunken client edge.
    window_->box(FL_THIN_DOWN_BOX);
    if (icon_) window_->icon(icon_.get());
    window_->callback([](Fl_Widget*, void* self) { static_cast<FltkMainWindow*>(self)->destroy(); },
                      this);

    link_box_ = new Fl_Input(d.link_box.left, d.link_box.top, d.link_box.width, d.link_box.height);
    link_box_->value(to_utf8(d.link_text).c_str());
    link_box_->position(0);

    start_button_ = new Fl_Button(d.start_button.left, d.start_button.top, d.start_button.width,
                                  d.start_button.height);
    start_button_->copy_label(to_utf8(d.start_button_caption).c_str());
    start_button_->callback(
        [](Fl_Widget*, void* self) {
          static_cast<FltkMainWindow*>(self)->events_.start_button_clicked();
        },
        this);
    window_->end();

    // Fixed size, which also keeps the window manager from offering to maximize it.
    window_->size_range(outer_.width, outer_.height, outer_.width, outer_.height);
    // Placed where asked, not where the toolkit or the window manager would choose.
    window_->position(outer_.left, outer_.top);
  }

  ~FltkMainWindow() override {
    Fl::remove_timeout(destroy_posted, this);
    Fl::remove_timeout(fit_frame, this);
    if (icon_) Fl_Window::default_icons(nullptr, 0);
  }

  FltkMainWindow(const FltkMainWindow&) = delete;
  FltkMainWindow& operator=(const FltkMainWindow&) = delete;

  void show() override {
    if (!exists_) return;
    window_->show();
    name_window_in_utf8(*window_);
    // What the toolkit asked the display to report of the window, for set_caption.
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(fl_display, fl_xid(window_.get()), &attributes) != 0) {
      event_mask_ = attributes.your_event_mask;
    }
    if (window_manager_running()) Fl::add_timeout(kFrameCheckSeconds, fit_frame, this);
  }

  std::string control_text(Control control) override {
    if (!exists_) return {};
    if (control == Control::kLinkBox) {
      return to_cp936(
          std::string_view(link_box_->value(), static_cast<std::size_t>(link_box_->size())));
    }
    const char* label = start_button_->label();
    return label == nullptr ? std::string() : to_cp936(label);
  }

  // The new caption reaches the screen at once: the job sets it before a page is read, and
  // events are handled only once the page has come. The job sets one for every episode, so it
  // costs one write to the display and nothing more: the toolkit keeps the text, the window's
  // names are written here in one go, the window is not told of the changes to its own
  // properties, which would only come back as events to be read and dispatched, and the requests
  // are sent without reading what has come in (the next event point looks for that).
  void set_caption(const char* caption) override {
    if (!exists_) return;
    // The caption holds the site's title: no control character of it reaches the title bar.
    window_->Fl_Widget::copy_label(shown_text(to_utf8(caption)).c_str());
    if (!window_->shown()) return;
    const Window xid = fl_xid(window_.get());
    const bool notified = (event_mask_ & PropertyChangeMask) != 0;
    if (notified) XSelectInput(fl_display, xid, event_mask_ & ~PropertyChangeMask);
    write_window_names(*window_, true);
    if (notified) XSelectInput(fl_display, xid, event_mask_);
    _XSend(fl_display, nullptr, 0);
  }

  void enable_control(Control control, bool enabled) override {
    if (!exists_) return;
    Fl_Widget* widget = control == Control::kLinkBox ? static_cast<Fl_Widget*>(link_box_)
                                                     : static_cast<Fl_Widget*>(start_button_);
    if (enabled) {
      widget->activate();
    } else {
      widget->deactivate();
    }
  }

  // A zero time-out runs from the event loop once the running callback has returned.
  void post_destroy() override {
    if (exists_) Fl::add_timeout(0.0, destroy_posted, this);
  }

  void destroy() override {
    if (!exists_) return;
    exists_ = false;
    Fl::remove_timeout(destroy_posted, this);
    Fl::remove_timeout(fit_frame, this);
    window_->hide();
    events_.destroyed();
  }

  bool exists() const override { return exists_; }

 private:
  static constexpr double kFrameCheckSeconds = 0.05;
  static constexpr int kFrameChecks = 40;

  static void destroy_posted(void* self) { static_cast<FltkMainWindow*>(self)->destroy(); }

  // The window manager adds its frame after the window is mapped. Once it has, the client is
  // resized and moved so that the outer rectangle is the one asked for; the side borders are
  // taken as equal and the bottom border as wide as a side one.
  static void fit_frame(void* data) {
    auto* self = static_cast<FltkMainWindow*>(data);
    MainFrame& w = *self->window_;
    if (!self->exists_ || !w.shown()) return;
    const int frame_w = w.decorated_w() - w.w();
    const int frame_h = w.decorated_h() - w.h();
    if (frame_w <= 0 && frame_h <= 0) {
      if (++self->frame_checks_ < kFrameChecks)
        Fl::repeat_timeout(kFrameCheckSeconds, fit_frame, data);
      return;
    }
    const int side = frame_w / 2;
    const int title = frame_h - side;
    const int client_w = std::max(1, self->outer_.width - frame_w);
    const int client_h = std::max(1, self->outer_.height - frame_h);
    w.size_range(client_w, client_h, client_w, client_h);
    w.resize(self->outer_.left + side, self->outer_.top + title, client_w, client_h);
  }

  MainWindowEvents& events_;
  Rect outer_;
  std::vector<unsigned char> icon_rgba_;
  std::unique_ptr<Fl_RGB_Image> icon_;
  std::unique_ptr<MainFrame> window_;
  Fl_Input* link_box_ = nullptr;       // owned by window_
  Fl_Button* start_button_ = nullptr;  // owned by window_
  bool exists_ = true;
  int frame_checks_ = 0;
  long event_mask_ = 0;  // what the toolkit asked the display to report of the window, once shown
};

// --- Window system ----------------------------------------------------------------------------

class FltkWindowSystem final : public WindowSystem {
 public:
  FltkWindowSystem() {
    // Looking through the installed fonts takes about as long as the rest of opening the display,
    // which does not need it: the two go on at once, and the toolkit is told the family after.
    std::future<std::string> family = std::async(std::launch::async, chinese_font_family);
    fl_open_display();
    Fl::scheme("gtk+");
    Fl::get_system_colors();
    use_font_family(family.get());
    Fl_Window::default_xclass(kWindowClass);
  }

  ScreenSize screen_size() override {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    Fl::screen_xywh(x, y, w, h, 0);
    return {w, h};
  }

  std::unique_ptr<MainWindow> create_main_window(const MainWindowDescription& description,
                                                 MainWindowEvents& events) override {
    auto window = std::make_unique<FltkMainWindow>(description, events);
    events.created();
    return window;
  }

  void message_box(const char* text, const char* title) override {
    // Lines may end in CR LF; the toolkit takes LF alone. No control character of the site's
    // reaches the screen.
    run_message_box(shown_text(to_utf8(text), LineBreaks::kKept), shown_text(to_utf8(title)));
  }

  // The job has event points far more often than anything can change: each look at the
  // connection costs system calls, so it is looked at no more than once a millisecond. Events
  // already read from it, and windows waiting to be redrawn, are dealt with at once; an event that
  // arrived within the last millisecond is dispatched at the next point instead.
  void process_pending_events() override {
    const auto now = std::chrono::steady_clock::now();
    if (XQLength(fl_display) == 0 && Fl::damage() == 0 && now - last_look_ < kLookInterval) return;
    last_look_ = now;
    Fl::check();
  }

  void run_event_loop() override { Fl::run(); }

  ProgramFolder program_folder() override {
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return {{}, false};
      if (static_cast<std::size_t>(n) < buffer.size()) {
        const std::string_view path(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
        std::string cp936 = to_cp936(folder);
        // Exact when it converts back to the same bytes.
        const bool exact = to_utf8(std::string_view(cp936)) == folder;
        return {std::move(cp936), exact};
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  bool set_current_directory(const char* folder) override {
    // The folder of a program stored in the root folder is the empty text.
    const std::string path = to_utf8(folder);
    return chdir(path.empty() ? "/" : path.c_str()) == 0;
  }

 private:
  static constexpr std::chrono::steady_clock::duration kLookInterval = std::chrono::milliseconds(1);
  std::chrono::steady_clock::time_point last_look_;
};

}  // namespace

std::unique_ptr<WindowSystem> open_window_system() {
  return std::make_unique<FltkWindowSystem>();
}

}  // namespace quelvor::platform
