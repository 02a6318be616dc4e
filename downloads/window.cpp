#include "window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/Fl_Scroll.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions.h"
#include "app/program_icon.h"
#include "aria2_status.h"
#include "journal.h"
#include "notifications.h"
#include "own_daemon.h"
#include "platform/linux/chinese_font.h"
#include "private_file.h"
#include "queue.h"
#include "status_text.h"
#include "view.h"

namespace quelvor::downloads {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Quelvor 下载";
constexpr const char* kWindowClass = "Quelvor";
constexpr auto kRunningInterval = 500ms;
constexpr auto kIdleInterval = 2s;

// One update: the queue and what the window shows of it.
struct Snapshot {
  Queue queue;
  bool answered = false;
  QueueView view;
};

// `not_resumed`: why the saved queue could not be brought back when the window started.
Snapshot read_snapshot(const std::optional<std::string>& not_resumed) {
  const JournalRead journal = read_journal_in_state_folder();
  Aria2Status aria2 = read_aria2_status();
  if (not_resumed) aria2.contact.notes.push_back(*not_resumed);
  const bool answered = aria2.contact.contact == Contact::kAnswered;
  Snapshot snapshot;
  snapshot.queue = queue_from(answered ? &aria2.answer : nullptr, journal.contents.failures);
  add_book_records(snapshot.queue, journal.books);
  snapshot.answered = answered;
  snapshot.view = queue_view(snapshot.queue, aria2.contact, journal.state);
  return snapshot;
}

constexpr char kToldFile[] = "notified.json";  // in the state folder
constexpr std::size_t kToldFileLimit = std::size_t{8} << 20;

// What the windows before this one have told, from the state folder: an empty queue when none
// has told anything (or its record cannot be read), so that what this one finds is told once.
// Read as every file of the state folder is: a FIFO or link put there neither holds the window
// before it shows (with its lock held) nor leads elsewhere.
Queue told_before() {
  const std::optional<std::string> folder = cidm::state_folder();
  if (!folder) return {};
  const cidm::PrivateFileRead record =
      cidm::read_state_file(*folder + "/" + kToldFile, {.max_bytes = kToldFileLimit});
  if (!record.read() || record.content.empty()) return {};
  return told_queue(record.content).value_or(Queue{});
}

// Keeps what has been told for the next window; a failure to keep it only means that the next
// window may tell something again.
void keep_told(const std::string& record) {
  const std::optional<std::string> folder = cidm::state_folder();
  std::string problem;
  if (folder && cidm::make_private_folder(*folder, problem)) {
    cidm::write_private_file(*folder + "/" + kToldFile, record);
  }
}

// Reads the queue and runs the actions, off the window's thread; hands each new snapshot over
// through Fl::awake, then tells the desktop of books completed and episodes failed.
class Worker {
 public:
  explicit Worker(void (*arrived)(void*), void* data) : arrived_(arrived), data_(data) {
    thread_ = std::thread([this] { run(); });
  }
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // An action to run before the next update; its failure is shown.
  void post(std::function<std::string()> action) {
    {
      std::lock_guard lock(mutex_);
      actions_.push_back(std::move(action));
    }
    wake_.notify_all();
  }

  std::optional<Snapshot> take_snapshot() {
    std::lock_guard lock(mutex_);
    return std::exchange(latest_, std::nullopt);
  }
  std::string take_problem() {
    std::lock_guard lock(mutex_);
    return std::exchange(problem_, {});
  }

 private:
  void run() {
    // Here, not on the window's thread: starting aria2 takes as long as a reading at most, and
    // the window does not wait for it.
    const std::optional<std::string> not_resumed = resume_saved_queue();
    bool running = true;
    for (;;) {
      std::vector<std::function<std::string()>> actions;
      {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        actions.swap(actions_);
      }
      std::string problems;
      for (const auto& action : actions) {
        std::string problem = action();
        if (!problem.empty()) problems += (problems.empty() ? "" : "；") + problem;
      }
      Snapshot snapshot = read_snapshot(not_resumed);
      running = snapshot.view.running;
      std::vector<Notification> news = tracker_.update(snapshot.queue, snapshot.answered);
      if (std::optional<std::string> record = tracker_.record_to_keep()) keep_told(*record);
      {
        std::lock_guard lock(mutex_);
        latest_ = std::move(snapshot);
        if (!actions.empty()) problem_ = problems;
      }
      Fl::awake(arrived_, data_);
      tell(news);
      std::unique_lock lock(mutex_);
      wake_.wait_for(lock, running ? kRunningInterval : kIdleInterval,
                     [this] { return stopping_ || !actions_.empty(); });
    }
  }

  // Shows the notifications after the window has its update; each may wait for the session
  // bus, so the first that fails (no service) ends the rest, as does closing the window.
  void tell(const std::vector<Notification>& news) {
    for (const Notification& notification : news) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      if (!notifier_->send(notification)) return;
    }
  }

  void (*arrived_)(void*);
  void* data_;
  NotificationTracker tracker_{told_before()};
  std::unique_ptr<Notifier> notifier_ = desktop_notifier();
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::vector<std::function<std::string()>> actions_;
  std::optional<Snapshot> latest_;
  std::string problem_;
  std::thread thread_;  // last: started once the rest is ready
};

// --- The list ---------------------------------------------------------------------------------

constexpr int kHeaderHeight = 52;
constexpr int kRowHeight = 24;
constexpr int kPad = 8;
constexpr int kButtonWidth = 110;

struct Rect {
  int x, y, w, h;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

void draw_bar(const Rect& r, double fraction, Fl_Color colour) {
  fl_draw_box(FL_THIN_DOWN_BOX, r.x, r.y, r.w, r.h, FL_WHITE);
  const int filled = static_cast<int>((r.w - 2) * std::clamp(fraction, 0.0, 1.0));
  if (filled > 0) fl_rectf(r.x + 1, r.y + 1, filled, r.h - 2, colour);
}

void draw_text(const std::string& text, const Rect& r, Fl_Align align = FL_ALIGN_LEFT) {
  fl_push_clip(r.x, r.y, r.w, r.h);
  fl_draw(text.c_str(), r.x, r.y, r.w, r.h, static_cast<Fl_Align>(align | FL_ALIGN_INSIDE), nullptr,
          0);
  fl_pop_clip();
}

// Every book's header and episode rows, drawn from the view; the book buttons are drawn too and
// found by where a click lands.
class QueueList final : public Fl_Widget {
 public:
  using BookAction = std::function<void(std::size_t book, bool open_folder)>;

  QueueList(int x, int y, int w, BookAction on_book)
      : Fl_Widget(x, y, w, 10), on_book_(std::move(on_book)) {}

  void show_view(const QueueView& view) {
    view_ = view;
    int height = kPad;
    for (const BookView& book : view_.books) {
      height += kHeaderHeight + kRowHeight * static_cast<int>(book.rows.size()) + kPad;
    }
    size(w(), std::max(height, 40));
    redraw();
  }

  void draw() override {
    fl_push_clip(x(), y(), w(), h());
    fl_rectf(x(), y(), w(), h(), FL_BACKGROUND2_COLOR);
    int top = y() + kPad;
    int clip_x = 0, clip_y = 0, clip_w = 0, clip_h = 0;
    fl_clip_box(x(), y(), w(), h(), clip_x, clip_y, clip_w, clip_h);
    if (view_.books.empty()) {
      fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
      fl_color(FL_FOREGROUND_COLOR);
      draw_text("没有下载", {x() + kPad, top, w() - 2 * kPad, kRowHeight});
    }
    for (std::size_t i = 0; i < view_.books.size(); ++i) {
      const BookView& book = view_.books[i];
      const int section = kHeaderHeight + kRowHeight * static_cast<int>(book.rows.size());
      if (top + section >= clip_y && top <= clip_y + clip_h) draw_book(book, top, clip_y, clip_h);
      top += section + kPad;
    }
    fl_pop_clip();
  }

  int handle(int event) override {
    if (event != FL_PUSH) return Fl_Widget::handle(event);
    int top = y() + kPad;
    for (std::size_t i = 0; i < view_.books.size(); ++i) {
      const BookView& book = view_.books[i];
      if (book.can_open_folder && open_button(top).contains(Fl::event_x(), Fl::event_y())) {
        on_book_(i, true);
        return 1;
      }
      if (book.can_retry && retry_button(top).contains(Fl::event_x(), Fl::event_y())) {
        on_book_(i, false);
        return 1;
      }
      top += kHeaderHeight + kRowHeight * static_cast<int>(book.rows.size()) + kPad;
    }
    return 1;
  }

 private:
  Rect open_button(int top) const {
    return {x() + w() - kPad - 2 * kButtonWidth - kPad, top + 26, kButtonWidth, 22};
  }
  Rect retry_button(int top) const {
    return {x() + w() - kPad - kButtonWidth, top + 26, kButtonWidth, 22};
  }

  void draw_button(const Rect& r, const char* label, bool active) const {
    fl_draw_box(FL_UP_BOX, r.x, r.y, r.w, r.h, FL_BACKGROUND_COLOR);
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    fl_color(active ? FL_FOREGROUND_COLOR : fl_inactive(FL_FOREGROUND_COLOR));
    draw_text(label, r, FL_ALIGN_CENTER);
  }

  // The book's header, and of its rows only those within the clip's span from clip_y down by
  // clip_h: of a book of a thousand episodes, a few dozen show at a time.
  void draw_book(const BookView& book, int top, int clip_y, int clip_h) const {
    const int left = x() + kPad;
    const int width = w() - 2 * kPad;
    fl_draw_box(FL_FLAT_BOX, left, top, width, kHeaderHeight - 2, FL_BACKGROUND_COLOR);
    fl_color(FL_FOREGROUND_COLOR);
    fl_font(FL_HELVETICA_BOLD, FL_NORMAL_SIZE + 1);
    draw_text(book.title, {left + 4, top + 2, width / 3, 22});
    fl_font(FL_HELVETICA, FL_NORMAL_SIZE);
    const std::string totals = book.episodes + "    " + book.bytes + "    " + book.speed +
                               (book.time_left.empty() ? "" : "    " + book.time_left);
    draw_text(totals, {left + 4 + width / 3, top + 2, width - width / 3 - 8, 22});
    const Rect open = open_button(top);
    draw_bar({left + 4, top + 28, open.x - left - 4 - kPad, 18}, book.fraction, FL_DARK_GREEN);
    draw_button(open, "打开文件夹", book.can_open_folder);
    draw_button(retry_button(top), "重试失败的集", book.can_retry);

    const int rows_top = top + kHeaderHeight;
    const int count = static_cast<int>(book.rows.size());
    const int first = std::clamp((clip_y - rows_top) / kRowHeight, 0, count);
    const int end = std::clamp((clip_y + clip_h - rows_top) / kRowHeight + 1, first, count);
    const int name_w = width * 2 / 5;
    const int size_w = 90;
    const int bar_w = 120;
    for (int i = first; i < end; ++i) {
      const EpisodeRowView& row = book.rows[static_cast<std::size_t>(i)];
      const int row_top = rows_top + i * kRowHeight;
      fl_color(row.failed ? FL_RED : FL_FOREGROUND_COLOR);
      draw_text(row.name, {left + 16, row_top, name_w - 20, kRowHeight});
      fl_color(FL_FOREGROUND_COLOR);
      draw_text(row.size, {left + name_w, row_top, size_w - 8, kRowHeight}, FL_ALIGN_RIGHT);
      draw_bar({left + name_w + size_w, row_top + 5, bar_w, kRowHeight - 10}, row.fraction,
               FL_DARK_GREEN);
      const int state_x = left + name_w + size_w + bar_w + kPad;
      fl_color(row.failed ? FL_RED : FL_FOREGROUND_COLOR);
      draw_text(row.state, {state_x, row_top, left + width - state_x, kRowHeight});
    }
  }

  BookAction on_book_;
  QueueView view_;
};

// A scroll area whose list follows its width.
class ListScroll final : public Fl_Scroll {
 public:
  ListScroll(int x, int y, int w, int h) : Fl_Scroll(x, y, w, h) {}
  QueueList* list = nullptr;
  void resize(int x, int y, int w, int h) override {
    Fl_Scroll::resize(x, y, w, h);
    if (list != nullptr) list->size(w - Fl::scrollbar_size(), list->h());
  }
};

// --- The window -------------------------------------------------------------------------------

class DownloadsWindow {
 public:
  DownloadsWindow() : window_(900, 600, kTitle) {
    window_.begin();
    int left = kPad;
    auto button = [&](const char* label, int width, auto handler) {
      auto* b = new Fl_Button(left, kPad, width, 26, label);
      b->callback(+handler, this);
      b->deactivate();
      left += width + kPad;
      return b;
    };
    pause_ = button("全部暂停", 100, [](Fl_Widget*, void* self) {
      static_cast<DownloadsWindow*>(self)->worker_.post(pause_all);
    });
    resume_ = button("全部继续", 100, [](Fl_Widget*, void* self) {
      static_cast<DownloadsWindow*>(self)->worker_.post(resume_all);
    });
    retry_all_ = button("重试全部失败", 120, [](Fl_Widget*, void* self) {
      static_cast<DownloadsWindow*>(self)->retry(nullptr);
    });
    clear_ = button("清除已完成", 110, [](Fl_Widget*, void* self) {
      auto* window = static_cast<DownloadsWindow*>(self);
      window->worker_.post([gids = finished_gids(window->queue_)] { return clear_finished(gids); });
    });
    status_ = new Fl_Box(kPad, 2 * kPad + 26, 900 - 2 * kPad, 44);
    status_->align(FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    status_->label("正在读取下载……");
    const int list_top = 3 * kPad + 26 + 44;
    scroll_ = new ListScroll(kPad, list_top, 900 - 2 * kPad, 600 - list_top - kPad);
    scroll_->type(Fl_Scroll::VERTICAL_ALWAYS);
    scroll_->box(FL_DOWN_BOX);
    list_ = new QueueList(kPad, list_top, 900 - 2 * kPad - Fl::scrollbar_size(),
                          [this](std::size_t book, bool open) { book_action(book, open); });
    scroll_->list = list_;
    scroll_->end();
    window_.end();
    window_.resizable(scroll_);
    window_.size_range(600, 300);
  }

  void show() { window_.show(); }

  void arrived() {
    if (std::optional<Snapshot> snapshot = worker_.take_snapshot()) {
      queue_ = std::move(snapshot->queue);
      answered_ = snapshot->answered;
      view_ = std::move(snapshot->view);
      list_->show_view(view_);
      set_active(pause_, view_.can_pause_all);
      set_active(resume_, view_.can_resume_all);
      set_active(retry_all_, view_.can_retry_all);
      set_active(clear_, view_.can_clear_finished);
      scroll_->redraw();
      show_totals_in_title();
    }
    if (std::string problem = worker_.take_problem(); !problem.empty()) last_problem_ = problem;
    status_text_ = view_.aria2;
    for (const std::string& note : view_.notes) status_text_ += "\n注意：" + note;
    if (!last_problem_.empty()) status_text_ += "\n操作失败：" + last_problem_;
    status_->label(status_text_.c_str());
    status_->redraw();
  }

 private:
  static void set_active(Fl_Widget* widget, bool active) {
    if (active) {
      widget->activate();
    } else {
      widget->deactivate();
    }
  }

  // The title tells the totals, so that they show in the task bar too.
  void show_totals_in_title() {
    std::size_t all = 0;
    std::size_t done = 0;
    std::size_t failed = 0;
    for (const Book& book : queue_.books) {
      all += book.episodes_all;
      done += book.episodes_done;
      failed += book.episodes_failed;
    }
    std::string title = kTitle;
    if (all > 0) {
      title += " - 已完成 " + std::to_string(done) + "/" + std::to_string(all) + " 集";
      if (failed > 0) title += "，失败 " + std::to_string(failed) + " 集";
    }
    if (title != window_.label()) window_.copy_label(title.c_str());
  }

  void retry(const Book* book) {
    worker_.post([items = retry_items(queue_, book, answered_), library = library_] {
      return downloads::retry(items, library);
    });
  }

  void book_action(std::size_t index, bool open) {
    if (index >= queue_.books.size()) return;
    if (open) {
      worker_.post([folder = queue_.books[index].folder] { return open_folder(folder); });
    } else {
      retry(&queue_.books[index]);
    }
  }

  Fl_Double_Window window_;
  Fl_Button* pause_ = nullptr;
  Fl_Button* resume_ = nullptr;
  Fl_Button* retry_all_ = nullptr;
  Fl_Button* clear_ = nullptr;
  Fl_Box* status_ = nullptr;
  ListScroll* scroll_ = nullptr;
  QueueList* list_ = nullptr;
  Queue queue_;
  bool answered_ = false;
  QueueView view_;
  std::string status_text_;
  std::string last_problem_;
  const std::string library_ = library_beside_program();
  // Last: its thread hands snapshots to the members above.
  Worker worker_{[](void* self) { static_cast<DownloadsWindow*>(self)->arrived(); }, this};
};

}  // namespace

int run_window() {
  Fl::lock();  // lets the worker wake the window's thread
  fl_open_display();
  Fl::scheme("gtk+");
  Fl::get_system_colors();
  platform::use_chinese_font();
  Fl_Window::default_xclass(kWindowClass);
  // The icon, of the program's family, as RGBA rows.
  constexpr int kIconSize = 64;
  std::vector<unsigned char> icon_rgba;
  for (const std::uint32_t argb : draw_downloads_icon(kIconSize)) {
    for (const int shift : {16, 8, 0, 24})
      icon_rgba.push_back(static_cast<unsigned char>(argb >> shift));
  }
  const Fl_RGB_Image icon(icon_rgba.data(), kIconSize, kIconSize, 4);
  Fl_Window::default_icon(&icon);
  DownloadsWindow window;
  window.show();
  Fl::run();
  return 0;
}

}  // namespace quelvor::downloads
