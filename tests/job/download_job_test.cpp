#include "job/download_job.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/visit_web_page.h"
#include "http/web_mediator.h"
#include "platform/dynamic_library.h"
#include "support/printers.h"
#include "support/recording_hand_off.h"
#include "support/sample_site.h"
#include "support/wine.h"

namespace quelvor {
namespace {

constexpr const char* kOrigin = "http://site.test";
constexpr const char* kFolder = "C:\\Books";
constexpr const char* kTitle = "\xC4\xB3\xCA\xE9";  // 某书

// Everything the job does, in order, as one log of readable lines.
using Log = std::vector<std::string>;

std::string shown(const char* text) {
  return text == nullptr ? "(null)" : text;
}

class FakeWindow : public WindowOperations {
 public:
  FakeWindow(Log& log, std::string link) : log_(log), link_(std::move(link)) {}

  Text read_link_text() override {
    log_.push_back("read link");
    return Text::up_to_zero(link_);
  }
  void set_start_button_enabled(bool enabled) override {
    log_.push_back(enabled ? "enable button" : "disable button");
  }
  void set_caption(TextView caption) override {
    log_.push_back("caption " + std::string(caption.bytes()));
  }
  void request_destroy() override { log_.push_back("destroy"); }
  void show_message_box(TextView text, TextView title) override {
    log_.push_back("message " + std::string(title.bytes()) + " " + std::string(text.bytes()));
  }
  void process_pending_events() override {
    log_.push_back("events");
    if (on_events) on_events();
  }
  ProgramFolder program_folder() override { return folder; }
  bool window_closed() override { return closed; }

  std::function<void()> on_events;
  bool closed = false;
  ProgramFolder folder{kFolder, true};

 private:
  Log& log_;

 public:
  std::string link_;
};

// The hand-off as these tests see it: a line in the log for each call, with the address, the
// folder and the file name, and checks of the arguments the job never varies.
testing::RecordingHandOff logging_hand_off(Log& log) {
  return testing::RecordingHandOff([&log](const HandOffArguments& a) {
    log.push_back("hand off " + shown(a.audio_address) + " | " + shown(a.save_folder) + " | " +
                  shown(a.file_name));
    // The arguments the job never varies.
    EXPECT_STREQ(a.unused_2, "");
    EXPECT_STREQ(a.unused_3, "");
    EXPECT_STREQ(a.unused_4, "");
    EXPECT_STREQ(a.unused_5, "");
    EXPECT_STREQ(a.unused_6, "");
    EXPECT_STREQ(a.user_agent, MOBILE_USER_AGENT);
    EXPECT_EQ(a.flag, 1);
  });
}

// A book page whose episode list ends in a link to the given number: the 40 bytes in front of
// the end of the list begin at the "-" in front of that number.
std::string book_page(const std::string& title_tag, const std::string& number_text) {
  std::string tail = "-" + number_text + ".html\">";
  tail += std::string(40 - tail.size() - 4, ' ') + "last";
  return "<html><head>" + title_tag + "</head><body><ul><li><a href=\"/playbook/?896-0" + tail +
         EPISODE_LIST_END + "</div></body></html>";
}

std::string player_page(const std::string& audio) {
  return "<script>var datas=(\"" + audio + "&t=1\")</script>";
}

struct Site {
  Log& log;
  std::map<std::string, std::string> pages;
  std::function<void()> while_reading;
  // The status text of every request; a page that is not there comes with nothing.
  std::string status = "200 OK";

  PageReader reader() {
    // The job's event points are the window's own; the fake window's are watched elsewhere.
    return [this](TextView address, const std::function<void()>&) {
      log.push_back("read " + std::string(address.bytes()));
      if (while_reading) while_reading();
      const auto it = pages.find(std::string(address.bytes()));
      return PageRead{it == pages.end() ? Text() : Text::up_to_zero(it->second),
                      Text::up_to_zero(status)};
    };
  }
};

TEST(DownloadJob, HandsEveryEpisodeOverInOrder) {
  Log log;
  FakeWindow window(log, std::string(kOrigin) + "/books/896.html");
  Site site{log, {}, {}};
  site.pages[window.link_] = book_page("<title>" + std::string(kTitle) + ",more</title>", "1");
  site.pages[std::string(kOrigin) + "/playbook/?896-0-0.html"] = player_page("http://a/1.mp3");
  site.pages[std::string(kOrigin) + "/playbook/?896-0-1.html"] = player_page("http://a/2.mp3");
  auto hand_off = logging_hand_off(log);

  EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin), JobEnd::kFinished);

  const std::string folder = std::string(kFolder) + "\\" + kTitle + "\\";
  const Log want = {
      "disable button",
      "read link",
      "read link",
      "read http://site.test/books/896.html",
      "read link",
      "caption " + std::string(kTitle) + "    1/2",
      "read http://site.test/playbook/?896-0-0.html",
      "hand off http://a/1.mp3 | " + folder + " | 1.mp3",
      "events",
      "caption " + std::string(kTitle) + "    2/2",
      "read http://site.test/playbook/?896-0-1.html",
      "hand off http://a/2.mp3 | " + folder + " | 2.mp3",
      "events",
      "destroy",
  };
  EXPECT_EQ(log, want);
}

TEST(DownloadJob, EpisodeCountFromTheListTail) {
  struct Case {
    const char* page;
    const char* want;
  };
  const std::string pad(40, 'x');
  const std::string cases_pages[] = {
      book_page("", "122"),
      book_page("", "0"),
      book_page("", "-6"),
      book_page("", "2147483647"),
      book_page("", "0-122"),
      "<ul><li>no end of list</li></ul>",
      "a-5.html" + pad + EPISODE_LIST_END,  // the "-" lies in front of the 40-byte tail
      "<li>12" + std::string(EPISODE_LIST_END),
      "-7" + std::string(EPISODE_LIST_END),  // no "." after the "-"
  };
  const char* wants[] = {"123", "1", "-5", "2147483648", "1", "1", "1", "1", "1"};
  // Whether the page tells a count at all: a number text of 0 does, a missing one does not.
  const bool told[] = {true, true, true, true, true, false, false, false, false};
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(cases_pages[i]);
    EXPECT_EQ(episode_count_text(Text::up_to_zero(cases_pages[i])), Text(wants[i]));
    EXPECT_EQ(has_episode_count(Text::up_to_zero(cases_pages[i])), told[i]);
  }
}

// Runs the job over a book page and the given player pages; returns the log.
Log run_job(const std::string& link, const std::string& page,
            const std::map<std::string, std::string>& players = {}) {
  Log log;
  FakeWindow window(log, link);
  Site site{log, players, {}};
  site.pages[link] = page;
  auto hand_off = logging_hand_off(log);
  on_start_button_clicked(window, site.reader(), hand_off, kOrigin);
  return log;
}

std::size_t count_starting(const Log& log, const std::string& prefix) {
  std::size_t n = 0;
  for (const std::string& line : log) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(DownloadJob, CountDecidesTheEpisodes) {
  const std::string link = std::string(kOrigin) + "/books/896.html";
  struct Case {
    const char* number_text;
    std::size_t episodes;
    const char* last_caption;
  };
  const Case cases[] = {
      {"122", 123, "caption T    123/123"},
      {"0", 1, "caption T    1/1"},
      {"-5", 0, nullptr},
      {"2147483647", 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number_text);
    const Log log = run_job(link, book_page("<title>T,</title>", c.number_text));
    EXPECT_EQ(count_starting(log, "hand off"), c.episodes);
    EXPECT_EQ(count_starting(log, "read http"), c.episodes + 1);
    if (c.last_caption != nullptr) {
      // The last episode: caption, page, hand-off, events, then the destruction request.
      EXPECT_EQ(log[log.size() - 5], c.last_caption);
      const std::string& last = log[log.size() - 3];
      EXPECT_EQ(last.substr(last.rfind(' ') + 1), std::to_string(c.episodes) + ".mp3");
    }
    EXPECT_EQ(log.back(), "destroy");
  }
}

TEST(DownloadJob, AddressesComeFromTheLinkAndTheSiteOrigin) {
  struct Case {
    const char* link;
    const char* first_episode_page;
  };
  const Case cases[] = {
      {"http://site.test/books/896.html", "read http://site.test/playbook/?896-0-0.html"},
      {"https://other.example/x/books/12.html", "read http://site.test/playbook/?12-0-0.html"},
      {"http://site.test/books/books/5.html", "read http://site.test/playbook/?books/5-0-0.html"},
      {"http://site.test/book/5.htm", "read http://site.test/playbook/?-0-0.html"},
      {" ", "read http://site.test/playbook/?-0-0.html"},  // a space is not an empty link
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const Log log = run_job(c.link, book_page("<title>T,</title>", "0"));
    ASSERT_GE(log.size(), 7u);
    EXPECT_EQ(log[3], "read " + std::string(c.link));
    EXPECT_EQ(log[6], c.first_episode_page);
  }
}

TEST(DownloadJob, MissingAudioAddressGoesOnEmpty) {
  const std::string link = std::string(kOrigin) + "/books/7.html";
  const std::string player = std::string(kOrigin) + "/playbook/?7-0-0.html";
  const std::string book = book_page("<title>T,</title>", "0");
  // An address followed at once by "&" is absent: a null pointer.
  Log log = run_job(link, book, {{player, player_page("")}});
  EXPECT_EQ(log[7], "hand off (null) | C:\\Books\\T\\ | 1.mp3");

  // Missing audio markers give the empty text, handed over as such.
  log = run_job(link, book, {{player, "<html>no audio here</html>"}});
  EXPECT_EQ(log[7], "hand off  | C:\\Books\\T\\ | 1.mp3");
}

// A book page that gave no title or no episode count (none came, or it is no book page) is told,
// with the address and why, and nothing is handed over: an invented book of one episode would go
// into the program's own folder. The window stays, as after an empty link.
TEST(DownloadJob, AnUnreadableBookPageIsToldAndNothingIsHandedOver) {
  const std::string link = std::string(kOrigin) + "/books/7.html";
  const std::string book = book_page("<title>T,</title>", "3");
  const std::string long_reason(200, 'x');
  struct Case {
    const char* name;
    std::string status;
    std::string page;
    std::string reason;  // the message's last line
  };
  const std::vector<Case> cases = {
      // 连接不上网站：网站无法访问、拒绝了连接，或连接超时。
      {"no connection", "711 x", "",
       "\xC1\xAC\xBD\xD3\xB2\xBB\xC9\xCF\xCD\xF8\xD5\xBE\xA3\xBA\xCD\xF8\xD5\xBE\xCE\xDE\xB7\xA8"
       "\xB7\xC3\xCE\xCA\xA1\xA2\xBE\xDC\xBE\xF8\xC1\xCB\xC1\xAC\xBD\xD3\xA3\xAC\xBB\xF2\xC1\xAC"
       "\xBD\xD3\xB3\xAC\xCA\xB1\xA1\xA3"},
      // 网站没有答复：等待超时，或连接被断开。
      {"no answer", "712 x", "",
       "\xCD\xF8\xD5\xBE\xC3\xBB\xD3\xD0\xB4\xF0\xB8\xB4\xA3\xBA\xB5\xC8\xB4\xFD\xB3\xAC\xCA\xB1"
       "\xA3\xAC\xBB\xF2\xC1\xAC\xBD\xD3\xB1\xBB\xB6\xCF\xBF\xAA\xA1\xA3"},
      // 地址无法解析：…
      {"no address", "701 x", "", "\xB5\xD8\xD6\xB7\xCE\xDE\xB7\xA8\xBD\xE2\xCE\xF6"},
      // 读取页面时连接中断。
      {"cut off", "713 x", "<html><title>T,",
       "\xB6\xC1\xC8\xA1\xD2\xB3\xC3\xE6\xCA\xB1\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA1\xA3"},
      // Another failure says what it is itself.
      {"other failure", "703 \xB4\xB4\xBD\xA8", "", "703 \xB4\xB4\xBD\xA8"},
      // 网站答复：and the site's status, at most 80 bytes of it.
      {"404", "404 Not Found", "<html>not here</html>",
       "\xCD\xF8\xD5\xBE\xB4\xF0\xB8\xB4\xA3\xBA" + std::string("404 Not Found")},
      {"long status", "500 " + long_reason, "",
       "\xCD\xF8\xD5\xBE\xB4\xF0\xB8\xB4\xA3\xBA" + ("500 " + long_reason).substr(0, 80)},
      // 这个页面不是书页: a page came, without the markers.
      {"no title", "200 OK", book_page("<title>no comma</title>", "3"),
       "\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6\xB2\xBB\xCA\xC7\xCA\xE9\xD2\xB3"},
      {"no episode list", "200 OK", "<html><title>T,</title></html>",
       "\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6\xB2\xBB\xCA\xC7\xCA\xE9\xD2\xB3"},
      {"no number in the list", "200 OK", book_page("<title>T,</title>", ""),
       "\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6\xB2\xBB\xCA\xC7\xCA\xE9\xD2\xB3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    FakeWindow window(log, link);
    Site site{log, {{link, c.page}}, {}};
    site.status = c.status;
    auto hand_off = logging_hand_off(log);
    EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin),
              JobEnd::kBookUnreadable);
    // 错误, then 没有读到书：and the address, then why.
    const Log want = {"disable button",
                      "read link",
                      "read link",
                      "read " + link,
                      "read link",
                      "message \xB4\xED\xCE\xF3 \xC3\xBB\xD3\xD0\xB6\xC1\xB5\xBD\xCA\xE9\xA3\xBA" +
                          link + "\r\n\r\n" + c.reason};
    if (c.name == std::string("no address")) {
      ASSERT_EQ(log.size(), want.size());
      EXPECT_TRUE(log.back().starts_with(want.back())) << log.back();
    } else {
      EXPECT_EQ(log, want);
    }
  }
}

TEST(DownloadJob, AHostileTitleStaysInTheCaptionButNotInTheFolder) {
  const std::string link = std::string(kOrigin) + "/books/7.html";
  const Log log = run_job(link, book_page("<title>..\\..\\x/y,</title>", "0"));
  EXPECT_EQ(log[5], "caption ..\\..\\x/y    1/1");
  EXPECT_EQ(log[7], "hand off  | C:\\Books\\.._.._x_y\\ | 1.mp3");
}

TEST(DownloadJob, EmptyLinkShowsTheMessageAndStops) {
  Log log;
  FakeWindow window(log, "");
  Site site{log, {}, {}};
  auto hand_off = logging_hand_off(log);
  EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin), JobEnd::kEmptyLink);
  const Log want = {"disable button", "read link",
                    "message \xD0\xC5\xCF\xA2\xA3\xBA \xC7\xEB\xCA\xE4\xC8\xEB\xC1\xB4\xBD\xD3"};
  EXPECT_EQ(log, want);
}

TEST(DownloadJob, ProgramFolderWithoutACodePagePathIsToldBeforeAnythingIsRead) {
  Log log;
  FakeWindow window(log, std::string(kOrigin) + "/books/1.html");
  window.folder = {"/home/u/app-??", false};
  Site site{log, {}, {}};
  auto hand_off = logging_hand_off(log);
  EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin),
            JobEnd::kFolderUnusable);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "disable button");
  EXPECT_EQ(log[1], "read link");
  // 错误: the folder as it can be shown, what went wrong and what to do.
  EXPECT_TRUE(log[2].starts_with("message \xB4\xED\xCE\xF3 ")) << log[2];
  EXPECT_NE(log[2].find("GBK"), std::string::npos);
  EXPECT_NE(log[2].find("\r\n/home/u/app-??\r\n"), std::string::npos);
}

TEST(DownloadJob, LinkEditedWhileTheBookPageLoads) {
  Log log;
  FakeWindow window(log, std::string(kOrigin) + "/books/1.html");
  Site site{log, {{window.link_, book_page("<title>T,</title>", "0")}}, {}};
  site.while_reading = [&] { window.link_ = std::string(kOrigin) + "/books/2.html"; };
  auto hand_off = logging_hand_off(log);
  on_start_button_clicked(window, site.reader(), hand_off, kOrigin);
  EXPECT_EQ(log[6], "read http://site.test/playbook/?2-0-0.html");
}

TEST(DownloadJob, ClosingTheWindowEndsTheJob) {
  const std::string link = std::string(kOrigin) + "/books/3.html";
  // Closed while a page is read: nothing more happens, not even the destruction request.
  for (int closing_read : {1, 2, 3}) {
    SCOPED_TRACE(closing_read);
    Log log;
    FakeWindow window(log, link);
    Site site{log, {}, {}};
    site.pages[link] = book_page("<title>T,", "4");
    int reads = 0;
    site.while_reading = [&] { window.closed = ++reads == closing_read; };
    auto hand_off = logging_hand_off(log);
    EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin),
              JobEnd::kWindowClosed);
    // The first read is the book page; an episode whose page was being read is not handed over.
    EXPECT_EQ(count_starting(log, "hand off"),
              static_cast<std::size_t>(closing_read == 1 ? 0 : closing_read - 2));
    EXPECT_EQ(log.back().rfind("read ", 0), 0u);
  }
  // Closed while events are dispatched after a hand-off, the last one included.
  for (int closing_dispatch : {1, 5}) {
    SCOPED_TRACE(closing_dispatch);
    Log log;
    FakeWindow window(log, link);
    Site site{log, {}, {}};
    site.pages[link] = book_page("<title>T,", "4");
    int dispatches = 0;
    window.on_events = [&] { window.closed = ++dispatches == closing_dispatch; };
    auto hand_off = logging_hand_off(log);
    EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin),
              JobEnd::kWindowClosed);
    EXPECT_EQ(count_starting(log, "hand off"), static_cast<std::size_t>(closing_dispatch));
    EXPECT_EQ(log.back(), "events");
  }
}

// The book's progress, in the job's log.
class LoggingBookProgress final : public BookProgress {
 public:
  explicit LoggingBookProgress(Log& log) : log_(log) {}
  void book_begun(TextView address, TextView title, TextView save_folder, int episodes) override {
    log_.push_back("book " + std::string(address.bytes()) + " | " + std::string(title.bytes()) +
                   " | " + std::string(save_folder.bytes()) + " | " + std::to_string(episodes));
  }
  void episodes_handed_over(int count) override {
    log_.push_back("handed over " + std::to_string(count));
  }
  void book_ended(bool stopped) override { log_.push_back(stopped ? "stopped" : "ended"); }

 private:
  Log& log_;
};

// The book is told once its page has been read, after each hand-off, and once at its end, which
// says whether every episode was handed over; a book the job never began is not told at all.
TEST(DownloadJob, TellsTheBooksProgressAndHowItEnded) {
  const std::string link = std::string(kOrigin) + "/books/3.html";
  const std::string book = "book " + link + " | T | C:\\Books\\T\\ | 3";
  struct Case {
    const char* name;
    std::string page;
    int close_at_read;  // the read during which the window is closed; 0: never
    bool hand_off_works;
    JobEnd end;
    Log told;
  };
  const std::vector<Case> cases = {
      {"every episode",
       book_page("<title>T,", "2"),
       0,
       true,
       JobEnd::kFinished,
       {book, "handed over 1", "handed over 2", "handed over 3", "ended"}},
      {"closed while episode 2 is read",
       book_page("<title>T,", "2"),
       3,
       true,
       JobEnd::kWindowClosed,
       {book, "handed over 1", "stopped"}},
      {"no library",
       book_page("<title>T,", "2"),
       0,
       false,
       JobEnd::kHandOffFailed,
       {book, "stopped"}},
      {"no book page", "<html></html>", 0, true, JobEnd::kBookUnreadable, {}},
      {"no episodes", book_page("<title>T,", "-5"), 0, true, JobEnd::kFinished, {}},
      {"closed while the book page is read",
       book_page("<title>T,", "2"),
       1,
       true,
       JobEnd::kWindowClosed,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log log;
    Log told;
    FakeWindow window(log, link);
    Site site{log, {{link, c.page}}, {}};
    int reads = 0;
    site.while_reading = [&] { window.closed = ++reads == c.close_at_read; };
    testing::RecordingHandOff hand_off([](const HandOffArguments&) {}, c.hand_off_works);
    LoggingBookProgress progress(told);
    EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin, &progress), c.end);
    EXPECT_EQ(told, c.told);
  }
}

// The hand-off through a real library, loaded from the test program's folder.
TEST(LibraryHandOff, CallsTheLibraryWithTheTenArguments) {
  Log log;
  FakeWindow window(log, std::string(kOrigin) + "/books/896.html");
  Site site{log, {}, {}};
  site.pages[window.link_] = book_page("<title>" + std::string(kTitle) + ",</title>", "1");
  site.pages[std::string(kOrigin) + "/playbook/?896-0-0.html"] = player_page("");
  LibraryHandOff hand_off(platform::kHandOffLibraryFile);
  ASSERT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin), JobEnd::kFinished);

  platform::LibraryHandle library = platform::load_library(platform::kHandOffLibraryFile);
  ASSERT_NE(library, nullptr);
  const auto count =
      reinterpret_cast<int (*)()>(platform::get_proc_address(library, "recorded_count"));
  const auto call =
      reinterpret_cast<const char* (*)(int)>(platform::get_proc_address(library, "recorded_call"));
  ASSERT_NE(count, nullptr);
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(count(), 2);
  const std::string folder = std::string("[") + kFolder + "\\" + kTitle + "\\]";
  const std::string agent = std::string("[") + MOBILE_USER_AGENT + "]";
  EXPECT_EQ(call(0), "(null)[][][][][]" + folder + "[1.mp3]" + agent + "1");
  EXPECT_EQ(call(1), "[][][][][][]" + folder + "[2.mp3]" + agent + "1");
  platform::free_library(library);
}

TEST(LibraryHandOff, AFailedBindingIsFatalAndNamesLibraryAndFunction) {
  // ".so" or ".dll", as the system names libraries.
  const std::string suffix = std::string(platform::kHandOffLibraryFile).substr(4);
  for (const std::string& library : {"CIDM_missing" + suffix, "CIDM_nofunc" + suffix}) {
    SCOPED_TRACE(library);
    Log log;
    FakeWindow window(log, std::string(kOrigin) + "/books/8.html");
    Site site{log, {{window.link_, book_page("<title>T,", "2")}}, {}};
    LibraryHandOff hand_off(library.c_str());
    EXPECT_EQ(on_start_button_clicked(window, site.reader(), hand_off, kOrigin),
              JobEnd::kHandOffFailed);
    // By then the book page and the first episode page were read and the caption set.
    EXPECT_EQ(count_starting(log, "read http"), 2u);
    EXPECT_EQ(count_starting(log, "caption"), 1u);
    const std::string& message = log.back();
    EXPECT_NE(message.find(library), std::string::npos) << message;
    EXPECT_NE(message.find("sendToIdm_xyyx"), std::string::npos) << message;
  }
}

// The whole road against the stand-in of the site through the request routine.
struct SampleBook {
  const char* id;
  std::string title;  // in code page 936
  int episodes;
};

void download_from_the_sample_site(const SampleBook& book) {
  testing::SampleSite sample;
  Log log;
  FakeWindow window(log, sample.origin() + "/books/" + book.id + ".html");
  const PageReader read_page = [](TextView address, const std::function<void()>& events) {
    SystemWebMediator web(events);
    PageRead page;
    page.text = visit_web_page(web, address, {.status = &page.status});
    return page;
  };
  auto hand_off = logging_hand_off(log);
  ASSERT_EQ(on_start_button_clicked(window, read_page, hand_off, sample.origin().c_str()),
            JobEnd::kFinished);
  const std::string folder = std::string(kFolder) + "\\" + book.title + "\\";
  ASSERT_EQ(count_starting(log, "hand off"), static_cast<std::size_t>(book.episodes));
  int episode = 0;
  for (const std::string& line : log) {
    if (line.rfind("hand off", 0) != 0) continue;
    ++episode;
    const std::string audio =
        sample.origin() + "/audio/" + book.id + "/" + std::to_string(episode - 1);
    EXPECT_EQ(line.rfind("hand off " + audio, 0), 0u) << line;
    EXPECT_NE(line.find(" | " + folder + " | " + std::to_string(episode) + ".mp3"),
              std::string::npos)
        << line;
  }
  const std::string count = std::to_string(book.episodes);
  EXPECT_EQ(count_starting(log, "caption " + book.title + "    " + count + "/" + count), 1u);
}

TEST(DownloadJob, AgainstTheSampleSiteInTheSystemCodePage) {
  download_from_the_sample_site({"896", "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC", 5});
}

// Pages declared UTF-8 go through the character-set step.
TEST(DownloadJob, AgainstTheSampleSiteDeclaredUtf8) {
  QUELVOR_SKIP_UNDER_WINE(
      "its Adodb.Stream does not decode pages declared in another character set as Windows does");
  download_from_the_sample_site({"897", "\xD0\xC7\xBA\xD3\xC2\xC3\xC8\xCB\xCA\xD6\xBC\xC7", 3});
}

}  // namespace
}  // namespace quelvor
