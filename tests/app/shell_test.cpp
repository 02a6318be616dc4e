/*
 * Drives run_program against a fake window system and window that log every call as a readable
 * line, and compares whole logs with the expected order of start-up, job steps and shutdown.
 * FakeSystem's event loop plays a list of user actions and after each runs the tasks FakeWindow
 * posted, so a destroy requested during a click lands after the click handler returns. run builds
 * the services: the page reader logs, passes through its event point once and answers every
 * address with the same page. Separate tests check the window layout, its centring arithmetic and
 * the drawn icons.
 */
#include "app/shell.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window.h"
#include "app/program_icon.h"
#include "support/printers.h"
#include "support/recording_hand_off.h"

namespace quelvor {
namespace {

using platform::Control;
using platform::Rect;

constexpr const char* kOrigin = "http://site.test";
constexpr const char* kLink = "http://site.test/books/896.html";
constexpr const char* kFolder = "/opt/quelvor";
// A whole log line as message_box writes it: "message ", the title, a space, then the text.
constexpr const char* kEmptyLinkMessage =
    "message \xD0\xC5\xCF\xA2\xA3\xBA \xC7\xEB\xCA\xE4\xC8\xEB\xC1\xB4\xBD\xD3";  // 信息：
                                                                                  // 请输入链接

// Everything that reaches the window system and the services, in order, as readable lines.
using Log = std::vector<std::string>;

// A window whose destroy is either immediate or, through post_destroy, queued on the deque it
// shares with FakeSystem for the event loop to run.
class FakeWindow final : public platform::MainWindow {
 public:
  FakeWindow(Log& log, std::deque<std::function<void()>>& posted,
             platform::MainWindowEvents& events, std::string link)
      : log_(log), posted_(posted), events_(events), link_(std::move(link)) {}

  void show() override { log_.push_back("show"); }
  std::string control_text(Control control) override {
    return control == Control::kLinkBox ? link_ : std::string(kStartButtonCaption);
  }
  void set_caption(const char* caption) override {
    log_.push_back(std::string("caption ") + caption);
  }
  void enable_control(Control control, bool enabled) override {
    log_.push_back(std::string(enabled ? "enable " : "disable ") +
                   (control == Control::kLinkBox ? "link box" : "start button"));
  }
  void post_destroy() override {
    log_.push_back("post destroy");
    // The queued task runs only when run_event_loop drains the deque, after the click handler has
    // returned.
    posted_.push_back([this] { destroy(); });
  }
  void destroy() override {
    // Repeated destroys log once and call events_.destroyed() once.
    if (!exists_) return;
    exists_ = false;
    log_.push_back("destroyed");
    events_.destroyed();
  }
  bool exists() const override { return exists_; }

  // Calls the start button handler directly; the logs show the whole job running inside this call.
  void click() { events_.start_button_clicked(); }

 private:
  Log& log_;
  std::deque<std::function<void()>>& posted_;
  platform::MainWindowEvents& events_;
  std::string link_;
  bool exists_ = true;
};

// The user's actions, one per turn of the event loop.
enum class Action { kClick, kClose };

class FakeSystem final : public platform::WindowSystem {
 public:
  FakeSystem(Log& log, std::string link, std::vector<Action> actions)
      : log_(log), link_(std::move(link)), actions_(std::move(actions)) {}

  platform::ScreenSize screen_size() override { return {1920, 1080}; }
  std::unique_ptr<platform::MainWindow> create_main_window(
      const platform::MainWindowDescription& d, platform::MainWindowEvents& events) override {
    log_.push_back("create");
    description = d;
    auto w = std::make_unique<FakeWindow>(log_, posted_, events, link_);
    window = w.get();
    // created is reported inside create_main_window, before the window is returned.
    events.created();
    return w;
  }
  void message_box(const char* text, const char* title) override {
    log_.push_back(std::string("message ") + title + " " + text);
  }
  void process_pending_events() override {
    log_.push_back("events");
    // The hook lets a test act in the middle of a job, at the point where the job lets events
    // through.
    if (on_events) on_events();
  }
  // Each turn dispatches one action and then what was posted while it ran, until the window is
  // gone or nothing is left to do.
  void run_event_loop() override {
    log_.push_back("loop");
    for (const Action action : actions_) {
      // Actions left after the window is gone are never dispatched, which the two-click tests rely
      // on.
      if (!window->exists()) break;
      if (action == Action::kClick) {
        window->click();
        log_.push_back("click returned");
      } else {
        window->destroy();
      }
      while (!posted_.empty()) {
        auto task = std::move(posted_.front());
        posted_.pop_front();
        task();
      }
    }
    // No expected log holds this line, so a loop that ends with the window still open fails the
    // comparison.
    if (window->exists()) log_.push_back("loop left with the window open");
  }
  platform::ProgramFolder program_folder() override { return program_folder_; }
  bool set_current_directory(const char* folder) override {
    log_.push_back(std::string("cd ") + folder);
    return true;
  }

  platform::MainWindowDescription description;
  FakeWindow* window = nullptr;
  std::function<void()> on_events;
  // Public so run can replace it with the folder a test gives.
  platform::ProgramFolder program_folder_{kFolder, true};

 private:
  Log& log_;
  std::string link_;
  std::vector<Action> actions_;
  std::deque<std::function<void()>> posted_;
};

// A book page of two episodes titled "Book".
std::string book_page() {
  return "<title>Book,site</title>" + std::string(50, 'x') + "<a>ep-1.end" + EPISODE_LIST_END;
}

struct Outcome {
  Log log;
  int exit_code = -1;
  platform::MainWindowDescription description;
};

// Runs the program against the fakes. Every page read passes through the request routine's event
// point, as the real one does; `on_events` runs at each dispatch of pending events.
Outcome run(std::string link, std::vector<Action> actions, bool hand_off_works = true,
            std::function<void(FakeSystem&)> on_events = nullptr,
            platform::ProgramFolder folder = {kFolder, true}, std::string page = book_page()) {
  Outcome r;
  FakeSystem system(r.log, std::move(link), std::move(actions));
  system.program_folder_ = std::move(folder);
  // Passes the system in, so the hook can reach its window.
  if (on_events) system.on_events = [&] { on_events(system); };
  testing::RecordingHandOff hand_off(
      [&r](const HandOffArguments& a) {
        // Each hand-off is logged with the save folder and file name joined, as in "hand off
        // /opt/quelvor\Book\1.mp3".
        r.log.push_back(std::string("hand off ") + a.save_folder + a.file_name);
      },
      hand_off_works);
  const ProgramServices services{[&] { r.log.push_back("com init"); },
                                 [&] { r.log.push_back("com uninit"); },
                                 [&](TextView address, const std::function<void()>& events) {
                                   r.log.push_back("read " + std::string(address.bytes()));
                                   // The callback runs once per read, which is what logs "events"
                                   // right after each "read" line.
                                   events();
                                   // Every address, book page or episode page, gets the same page
                                   // with "200 OK".
                                   return PageRead{Text::up_to_zero(page), "200 OK"};
                                 },
                                 hand_off,
                                 kOrigin,
                                 kLink};
  r.exit_code = run_program(system, services);
  r.description = system.description;
  return r;
}

TEST(Shell, StartsUpInOrderAndEndsWithZeroWhenTheWindowIsClosed) {
  const Outcome r = run(kLink, {Action::kClose});
  // The folder is made current before COM is set up, the notice comes between creating and showing
  // the window, and COM is released last, after the window is destroyed.
  const Log expected = {"cd /opt/quelvor",
                        "com init",
                        "create",
                        std::string("message ") + kNoticeTitle + " " + kNoticeText,
                        "show",
                        "loop",
                        "destroyed",
                        "com uninit"};
  EXPECT_EQ(r.log, expected);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Shell, LaysOutTheMainWindow) {
  const platform::MainWindowDescription d = run(kLink, {Action::kClose}).description;
  EXPECT_EQ(d.caption, "Quelvor by vostrien1");
  // Centred on 1920 x 1080: (1920 - 338) / 2 = 791 and (1080 - 144) / 2 = 468.
  EXPECT_EQ(d.outer, (Rect{791, 468, 338, 144}));
  EXPECT_EQ(d.link_box, (Rect{49, 24, 232, 32}));
  EXPECT_EQ(d.link_text, kLink);
  EXPECT_EQ(d.start_button, (Rect{124, 74, 80, 24}));
  EXPECT_EQ(d.start_button_caption, "\xBF\xAA\xCA\xBC\xCF\xC2\xD4\xD8");  // 开始下载
  EXPECT_EQ(d.icon_size, 128);
  // One 32-bit pixel per point of a 128 x 128 icon.
  EXPECT_EQ(d.icon_pixels.size(), 128u * 128u);
}

TEST(Shell, CentresTheOuterRectangleByIntegerHalves) {
  struct Case {
    platform::ScreenSize screen;
    int left, top;
  };
  // Odd remainders round down: (1025 - 338) / 2, that is 687 / 2, gives 343, and (769 - 144) / 2
  // gives 312; a screen of the window's own size gives 0, 0.
  for (const Case c : {Case{{1920, 1080}, 791, 468}, Case{{1366, 768}, 514, 312},
                       Case{{1025, 769}, 343, 312}, Case{{338, 144}, 0, 0}}) {
    const Rect r = centred_main_window(c.screen);
    EXPECT_EQ(r, (Rect{c.left, c.top, 338, 144})) << c.screen.width << " x " << c.screen.height;
  }
}

TEST(Shell, EmptyLinkShowsTheMessageAndLeavesTheWindowWithTheButtonDisabled) {
  const Outcome r = run("", {Action::kClick, Action::kClose});
  // The first six lines are the start-up: cd, com init, create, the notice, show and loop.
  const Log tail(r.log.begin() + 6, r.log.end());
  // Nothing is read; the window stays until the Close action destroys it.
  const Log expected = {"disable start button", kEmptyLinkMessage, "click returned", "destroyed",
                        "com uninit"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(r.exit_code, 0);
}

// A page that is no book page is told; the window stays, as after an empty link.
TEST(Shell, UnreadableBookPageIsToldAndLeavesTheWindowWithTheButtonDisabled) {
  const Outcome r = run(kLink, {Action::kClick, Action::kClose}, true, nullptr, {kFolder, true},
                        "<html>no book here</html>");
  ASSERT_GE(r.log.size(), 5u);
  // The last four lines: the error message, then the end of the click and of the program.
  const Log tail(r.log.end() - 4, r.log.end());
  // 错误: the address, and 这个页面不是书页.
  EXPECT_TRUE(tail[0].starts_with("message \xB4\xED\xCE\xF3 ")) << tail[0];
  EXPECT_TRUE(tail[0].ends_with("\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6\xB2\xBB\xCA\xC7\xCA\xE9\xD2\xB3"))
      << tail[0];
  const Log rest = {"click returned", "destroyed", "com uninit"};
  EXPECT_EQ(Log(tail.begin() + 1, tail.end()), rest);
  for (const std::string& line : r.log) EXPECT_FALSE(line.starts_with("hand off")) << line;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Shell, JobReadsThroughTheEventPointsAndTheWindowGoesAfterTheHandlerReturns) {
  const Outcome r = run(kLink, {Action::kClick});
  const Log tail(r.log.begin() + 6, r.log.end());
  // For each episode: the caption with its number out of two, the player page read (0-based, so
  // episode 1 reads ?896-0-0) with its event point, the hand-off into the book's folder with a
  // 1-based file name, and one more event dispatch; the window is only asked to go during the
  // click and goes after it returns.
  const Log expected = {"disable start button",
                        "read http://site.test/books/896.html",
                        "events",
                        "caption Book    1/2",
                        "read http://site.test/playbook/?896-0-0.html",
                        "events",
                        "hand off /opt/quelvor\\Book\\1.mp3",
                        "events",
                        "caption Book    2/2",
                        "read http://site.test/playbook/?896-0-1.html",
                        "events",
                        "hand off /opt/quelvor\\Book\\2.mp3",
                        "events",
                        "post destroy",
                        "click returned",
                        "destroyed",
                        "com uninit"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Shell, MissingHandOffLibraryEndsTheProgramWithAFailureCode) {
  const Outcome r = run(kLink, {Action::kClick, Action::kClick}, /*hand_off_works=*/false);
  // Twelve lines in: start-up, disable, the book read with its events, the caption, and the
  // episode read with its events.
  const Log tail(r.log.begin() + 12, r.log.end());
  const Log expected = {"hand off /opt/quelvor\\Book\\1.mp3",
                        // 错误: 无法从 CIDM.test 调用函数 sendToIdm_xyyx，程序将退出。
                        "message \xB4\xED\xCE\xF3 \xCE\xDE\xB7\xA8\xB4\xD3 CIDM.test "
                        "\xB5\xF7\xD3\xC3\xBA\xAF\xCA\xFD "
                        "sendToIdm_xyyx\xA3\xAC\xB3\xCC\xD0\xF2\xBD\xAB\xCD\xCB\xB3\xF6\xA1\xA3",
                        "destroyed", "click returned", "com uninit"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(r.exit_code, kFatalExitCode);
}

TEST(Shell, ProgramFolderWithoutACodePagePathIsToldAndEndsTheProgramWithAFailureCode) {
  // The folder's name holds characters the code page lacks: the path names no folder of ours.
  const Outcome r =
      run(kLink, {Action::kClick, Action::kClick}, true, nullptr, {"/opt/app-??", false});
  ASSERT_GE(r.log.size(), 2u);
  // With the false flag no cd line appears, so the log opens with com init.
  EXPECT_EQ(r.log[0], "com init") << "the path was made the current folder";
  // Five start-up lines here, since there is no cd line.
  const Log tail(r.log.begin() + 5, r.log.end());
  ASSERT_EQ(tail.size(), 5u);
  EXPECT_EQ(tail[0], "disable start button");
  // 错误, naming the folder as it can be shown.
  EXPECT_TRUE(tail[1].starts_with("message \xB4\xED\xCE\xF3 ")) << tail[1];
  EXPECT_NE(tail[1].find("/opt/app-??"), std::string::npos) << tail[1];
  EXPECT_EQ(Log(tail.begin() + 2, tail.end()), (Log{"destroyed", "click returned", "com uninit"}));
  EXPECT_EQ(r.exit_code, kFatalExitCode);
}

TEST(Shell, ClosingTheWindowDuringAReadEndsTheJobAndTheProgramNormally) {
  // The user closes the window while the book page is being read.
  const Outcome r = run(kLink, {Action::kClick}, true, [](FakeSystem& s) { s.window->destroy(); });
  const Log tail(r.log.begin() + 6, r.log.end());
  // No caption, no further read and no hand-off follow: the job stops, and the loop finds the
  // window gone.
  const Log expected = {"disable start button",
                        "read http://site.test/books/896.html",
                        "events",
                        "destroyed",
                        "click returned",
                        "com uninit"};
  EXPECT_EQ(tail, expected);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ProgramIcon, IsAnOpaqueTileWithTransparentCorners) {
  // Both icons are checked; alpha is the top byte of each pixel.
  for (const auto draw : {draw_program_icon, draw_downloads_icon}) {
    for (const int size : {128, 32}) {
      SCOPED_TRACE(size);
      const std::vector<std::uint32_t> icon = draw(size);
      ASSERT_EQ(icon.size(), static_cast<std::size_t>(size * size));
      const auto alpha = [&](int x, int y) {
        return icon[static_cast<std::size_t>(y * size + x)] >> 24;
      };
      EXPECT_EQ(alpha(0, 0), 0u);
      EXPECT_EQ(alpha(size - 1, size - 1), 0u);
      EXPECT_EQ(alpha(size / 2, size / 2), 255u);
      // A point on the left part of the middle row, at x 4, y 16 for size 32, is also opaque.
      EXPECT_EQ(alpha(size / 8, size / 2), 255u);
    }
  }
}

}  // namespace
}  // namespace quelvor
