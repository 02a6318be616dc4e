// The whole job as the user waits for it: the real program and its real window on the X display in
// DISPLAY, reading a book of N episodes from nginx on 127.0.0.1, from the click on the start
// button to the end of the process. program_job_bench.sh runs it on a virtual display without a
// window manager, inside network namespaces of its own, where the port of the program's
// compiled-in site is free for nginx (build with optimisation, e.g. RelWithDebInfo).
//
// Each round runs these by turns, in an order that moves on by one every round, so that the
// machine's other load falls on all of them alike:
// - the program, started from a folder of its own beside a hand-off library that records each
//   hand-off with one system call (support/recording_cidm.cpp): its notice is closed with Enter,
//   then its window is given the keyboard focus, as a window manager gives it to the window the
//   user works in, and the start button is clicked through the X server's test extension; the
//   time runs from the button's release to the process's end. Its hand-offs are checked against
//   the book.
// - a bare toolkit window of the same size (bare_fltk_window), whose button ends it, clicked and
//   timed the same way: what the toolkit, the X server and a process's end cost. It is subtracted
//   from the program's time, so that the program's own work remains.
// - the libcurl loop, the floor: the same requests with a new handle and connection each, cutting
//   the same values out (support/curl_floor.h, support/book_floor.h);
// - the bare-socket loop, the limit: the same requests and cuts on plain sockets
//   (support/socket_floor.h).
// Every launch of the program and of the bare window is also timed up to its first mapped
// window (the program's notice): the start-up.
// One round of each comes first and is not counted. Printed are the medians and the least of the
// rounds, the median processor time of the client (of the program from the click on; of this
// process for the loops; nginx's is not counted), and the ratios: of the medians, of the least
// and the median of each round's own ratio.
//
// Usage: program_job_bench [--episodes N[,N...]] [--rounds R] [--program PATH]...
//                          [--bare PATH] [--library PATH] [--nginx PATH] [--python PATH] [--keep]
//   defaults: --episodes 100,500,2000 --rounds 7, the programs of this build. Several --program
//   are timed by turns beside one another (builds before and after a change, say). --keep keeps
//   the folders of the site and of the programs.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "job/download_job.h"
#include "job/site_origin.h"
#include "support/book_floor.h"
#include "support/curl_floor.h"
#include "support/processes.h"
#include "support/socket_floor.h"
#include "support/static_site.h"
#include "support/statistics.h"

namespace {

namespace bench = quelvor::bench;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kBookId = "896";
constexpr const char* kTitleUtf8 = "青山夜雨录";
constexpr const char* kTitleGbk = "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC";  // 青山夜雨录
// The start button's centre in the window's client area, in the program and the bare window.
constexpr int kButtonX = 124 + 80 / 2;
constexpr int kButtonY = 74 + 24 / 2;
// Time for a window to draw itself after it is mapped, and for a client to take a button press
// before the release comes; neither is timed.
constexpr milliseconds kSettle{200};
constexpr milliseconds kPressed{30};
constexpr auto kTimeLimit = std::chrono::seconds(120);

struct Options {
  std::vector<int> episodes{100, 500, 2000};
  int rounds = 7;
  std::vector<std::string> programs;  // none given: this build's
  std::string bare = QUELVOR_BARE_WINDOW;
  std::string library = QUELVOR_RECORDING_LIBRARY;
  std::string nginx = QUELVOR_NGINX;
  std::string python = QUELVOR_PYTHON;
  bool keep = false;
};

fs::path work_folder;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "program_job_bench: %s\n", what.c_str());
  if (!work_folder.empty())
    std::fprintf(stderr, "program_job_bench: the folder %s is kept\n", work_folder.c_str());
  std::exit(1);
}

// --- Processes --------------------------------------------------------------------------------

// A launched program, with a descriptor that becomes readable when it ends.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& environment) {
    began_ = Clock::now();
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const std::string& e : environment) ::putenv(const_cast<char*>(e.c_str()));
      const int null = ::open("/dev/null", O_RDONLY);
      const int log =
          ::open((work_folder / "program.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      ::dup2(null, STDIN_FILENO);
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0) fail("fork");
    ended_fd_ = ::pidfd_open(pid_, 0);
    if (ended_fd_ < 0) fail("pidfd_open");
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (ended_fd_ >= 0) ::close(ended_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  Clock::time_point began() const { return began_; }
  int ended_fd() const { return ended_fd_; }

  // The processor time of all the process's threads so far, those that have ended included.
  double cpu_seconds() const {
    clockid_t clock{};
    timespec t{};
    if (::clock_getcpuclockid(pid_, &clock) != 0 || ::clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  }

  // Waits for the end; the exit status and the processor time the process had in all, or nullopt
  // when the time ran out.
  struct End {
    int status = 0;
    double cpu_seconds = 0;
  };
  std::optional<End> wait_for_end(Clock::time_point deadline) {
    pollfd ended{ended_fd_, POLLIN, 0};
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (::poll(&ended, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) return std::nullopt;
    End end;
    rusage usage{};
    ::wait4(pid_, &end.status, 0, &usage);
    end.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    pid_ = -1;
    return end;
  }

 private:
  static double seconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  }

  Clock::time_point began_;
  pid_t pid_ = -1;
  int ended_fd_ = -1;
};

// --- The display ------------------------------------------------------------------------------

class Desktop {
 public:
  Desktop() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) fail("cannot open the display");
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
      fail("the display has no test extension (XTEST)");
    }
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~Desktop() { XCloseDisplay(display_); }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // The next top-level window other than `other` that `child` maps; 0 when the child ends first
  // or the time runs out.
  Window next_mapped(const Child& child, Window other) {
    const auto deadline = Clock::now() + kTimeLimit;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect &&
            event.xmap.window != other) {
          return event.xmap.window;
        }
      }
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      pollfd fds[] = {{ConnectionNumber(display_), POLLIN, 0}, {child.ended_fd(), POLLIN, 0}};
      ::poll(fds, 2, static_cast<int>(left));
      if ((fds[1].revents & POLLIN) != 0) return 0;
    }
  }

  // Lets the clients run for a while, taking the events that come meanwhile.
  void settle(milliseconds time) {
    std::this_thread::sleep_for(time);
    drain();
  }

  // Gives `window` the keyboard focus, as a window manager does with the window the user works
  // in.
  void focus(Window window) {
    XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
    XSync(display_, False);
  }

  void press_enter_in(Window window) {
    focus(window);
    const KeyCode enter = XKeysymToKeycode(display_, XK_Return);
    XTestFakeKeyEvent(display_, enter, True, CurrentTime);
    XTestFakeKeyEvent(display_, enter, False, CurrentTime);
    XSync(display_, False);
  }

  // Focuses `window`, moves the pointer onto its button and presses it; the release is left to
  // release_button().
  void press_button_of(Window window) {
    focus(window);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), kButtonX, kButtonY, &x, &y,
                          &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XSync(display_, False);
  }

  void release_button() {
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// --- The runners ------------------------------------------------------------------------------

struct Launch {
  double start_up_ms = 0;
  double click_to_end_ms = 0;
  double cpu_ms = 0;  // the processor time from the click to the end
};

// Launches `program`, waits for its first window, closes that one with Enter when it is a notice
// before the window with the button, clicks the button and waits for the end.
Launch click_through(Desktop& desktop, const std::string& program, bool notice_first,
                     const std::vector<std::string>& environment) {
  desktop.drain();
  Child child(program, environment);
  Window window = desktop.next_mapped(child, 0);
  if (window == 0) fail(program + " showed no window");
  Launch launch;
  launch.start_up_ms = ms_since(child.began());
  if (notice_first) {
    desktop.settle(kSettle);
    desktop.press_enter_in(window);
    window = desktop.next_mapped(child, window);
    if (window == 0) fail(program + " showed no main window after its notice");
  }
  desktop.settle(kSettle);
  desktop.press_button_of(window);
  desktop.settle(kPressed);
  const double cpu_before = child.cpu_seconds();
  const auto clicked = Clock::now();
  desktop.release_button();
  const std::optional<Child::End> end = child.wait_for_end(clicked + kTimeLimit);
  launch.click_to_end_ms = ms_since(clicked);
  if (!end) fail(program + " did not end after the click");
  if (!WIFEXITED(end->status) || WEXITSTATUS(end->status) != 0) {
    fail(program + " ended with status " + std::to_string(end->status) + "; its output:\n" +
         bench::file_text(work_folder / "program.log"));
  }
  launch.cpu_ms = (end->cpu_seconds - cpu_before) * 1e3;
  return launch;
}

// The folder the program `p` runs from, beside the recording hand-off library.
fs::path program_folder(int p) {
  return work_folder / ("app" + std::to_string(p));
}

// The hand-offs as the job makes them for the book served.
std::string expected_hand_offs(const bench::StaticSite& site, int episodes,
                               const fs::path& program_folder) {
  std::string lines;
  const std::string folder = program_folder.string() + "\\" + kTitleGbk + "\\";
  for (int k = 1; k <= episodes; ++k) {
    lines += site.audio_address(k - 1) + "\t" + folder + "\t" + std::to_string(k) + ".mp3\t" +
             quelvor::MOBILE_USER_AGENT + "\t1\n";
  }
  return lines;
}

// Real times and processor times of one runner, in ms: the processor time of the client, not of
// the server.
struct Series {
  std::vector<double> time, cpu;
};

// The programs' and the bare window's click-to-end times and the loops' times for one book.
struct Figures {
  std::vector<Series> programs;
  Series bare, curl, socket;
};

// Launch to the first mapped window, in ms.
struct StartUps {
  std::vector<std::vector<double>> programs;
  std::vector<double> bare;
};

// One book: a warm-up round and `rounds` counted ones of every runner, by turns.
Figures measure_book(const Options& options, int episodes, Desktop& desktop, StartUps& start_ups) {
  const std::string origin = quelvor::SITE_ORIGIN;
  const std::size_t colon = origin.rfind(':');
  const int port = colon > 5 ? std::atoi(origin.c_str() + colon + 1) : 80;
  if (!origin.starts_with("http://127.0.0.1") || port <= 0 || port > 65535) {
    fail("the program is built for the site " + origin + ", not one on 127.0.0.1");
  }
  const bench::StaticSite site({kBookId, kTitleUtf8, episodes},
                               {options.nginx, options.python, QUELVOR_SAMPLE_SITE}, options.keep,
                               static_cast<std::uint16_t>(port));
  if (site.origin() != origin) fail("nginx serves " + site.origin() + ", not " + origin);

  const fs::path recorded = work_folder / "hand-offs";
  // The program keeps its book records (as a user's does) in a state folder of the run's own.
  const std::vector<std::string> environment = {
      "QUELVOR_BENCH_HAND_OFFS=" + recorded.string(),
      "QUELVOR_ARIA2_STATE=" + (work_folder / "state").string()};
  bench::BookValues want{kTitleGbk, episodes, {}};
  for (int n = 0; n < episodes; ++n) want.audio.push_back(site.audio_address(n));
  const bench::HeaderLines headers = bench::default_header_lines();
  const bench::PageFetch curl_fetch = [&headers](const std::string& url) {
    return bench::curl_get(url, headers.get());
  };
  const bench::PageFetch socket_fetch = bench::socket_get;

  const int programs = static_cast<int>(options.programs.size());
  Figures figures;
  figures.programs.resize(options.programs.size());
  start_ups.programs.resize(options.programs.size());
  // The runners: the programs, the bare window, the libcurl loop, the bare-socket loop.
  const auto run = [&](int runner, bool counted) {
    if (runner < programs) {
      const fs::path folder = program_folder(runner);
      fs::remove(recorded);
      const Launch l = click_through(desktop, (folder / "quelvor").string(), true, environment);
      if (bench::file_text(recorded) != expected_hand_offs(site, episodes, folder)) {
        fail(options.programs[static_cast<std::size_t>(runner)] +
             " handed over other values than the book's; see " + recorded.string());
      }
      if (counted) {
        Series& series = figures.programs[static_cast<std::size_t>(runner)];
        series.time.push_back(l.click_to_end_ms);
        series.cpu.push_back(l.cpu_ms);
        start_ups.programs[static_cast<std::size_t>(runner)].push_back(l.start_up_ms);
      }
    } else if (runner == programs) {
      const Launch l = click_through(desktop, options.bare, false, {});
      if (counted) {
        figures.bare.time.push_back(l.click_to_end_ms);
        figures.bare.cpu.push_back(l.cpu_ms);
        start_ups.bare.push_back(l.start_up_ms);
      }
    } else {
      const bool curl = runner == programs + 1;
      const bench::Usage cpu_before = bench::usage_now();
      const auto began = Clock::now();
      const bench::BookValues got =
          bench::read_book(site.link(), site.origin(), curl ? curl_fetch : socket_fetch);
      const double ms = ms_since(began);
      const bench::Usage cpu_after = bench::usage_now();
      if (got != want) {
        fail(std::string(curl ? "the libcurl" : "the socket") + " loop read other values");
      }
      if (counted) {
        Series& series = curl ? figures.curl : figures.socket;
        series.time.push_back(ms);
        series.cpu.push_back(
            (cpu_after.user + cpu_after.system - cpu_before.user - cpu_before.system) * 1e3);
      }
    }
  };
  const int runners = programs + 3;
  for (int runner = 0; runner < runners; ++runner) run(runner, false);
  for (int round = 0; round < options.rounds; ++round) {
    for (int i = 0; i < runners; ++i) run((round + i) % runners, true);
  }
  return figures;
}

// --- The report -------------------------------------------------------------------------------

struct Summary {
  double median = 0;
  double least = 0;
};

Summary summary(const std::vector<double>& values) {
  return {bench::median(values), bench::least(values)};
}

void print_row(const std::string& name, Summary time, double cpu, double requests) {
  std::printf("  %-44s %8.2f %8.2f %8.1f %8.2f %8.1f\n", name.c_str(), time.median, time.least,
              time.median * 1e3 / requests, cpu, cpu * 1e3 / requests);
}

void print_ratio(const std::string& name, Summary of, Summary to,
                 std::optional<double> by_turns = {}) {
  std::printf("  %-44s %7.2fx %7.2fx", name.c_str(), of.median / to.median, of.least / to.least);
  if (by_turns) std::printf(" %7.2fx", *by_turns);
  std::printf("\n");
}

// The median of the rounds' own ratios of `of` less `less` to `to`: each round's runners ran one
// after the other, under much the same load.
double ratio_by_turns(const std::vector<double>& of, const std::vector<double>& less,
                      const std::vector<double>& to) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < to.size(); ++r) ratios.push_back((of[r] - less[r]) / to[r]);
  return bench::median(ratios);
}

// How a program is named in the report: "the program" when it is the only one.
std::string program_name(const Options& options, std::size_t p) {
  return options.programs.size() == 1 ? std::string("the program") : options.programs[p];
}

void report_book(const Options& options, int episodes, const Figures& f) {
  const double requests = episodes + 1;
  std::printf("\nA book of %d episodes (%d requests), %d rounds\n", episodes, episodes + 1,
              options.rounds);
  std::printf("  %-44s %8s %8s %8s %8s %8s\n", "real time, processor time (client)", "median",
              "least", "us/req", "cpu ms", "cpu us/r");
  const Summary bare = summary(f.bare.time);
  const double bare_cpu = bench::median(f.bare.cpu);
  const Summary curl = summary(f.curl.time);
  const Summary socket = summary(f.socket.time);
  std::vector<Summary> work;
  for (std::size_t p = 0; p < f.programs.size(); ++p) {
    const Summary program = summary(f.programs[p].time);
    work.push_back({program.median - bare.median, program.least - bare.least});
    const double cpu = bench::median(f.programs[p].cpu);
    print_row(program_name(options, p) + ", click to end", program, cpu, requests);
    print_row("  its work (less the bare window's)", work.back(), cpu - bare_cpu, requests);
  }
  print_row("the bare window, click to end", bare, bare_cpu, requests);
  print_row("the libcurl loop (the floor)", curl, bench::median(f.curl.cpu), requests);
  print_row("the bare-socket loop (the limit)", socket, bench::median(f.socket.cpu), requests);
  std::printf("  %-44s %8s %8s %8s\n", "against the libcurl loop", "median", "least", "by turns");
  for (std::size_t p = 0; p < f.programs.size(); ++p) {
    print_ratio(program_name(options, p) + "'s work", work[p], curl,
                ratio_by_turns(f.programs[p].time, f.bare.time, f.curl.time));
  }
  print_ratio(
      "the bare-socket loop", socket, curl,
      ratio_by_turns(f.socket.time, std::vector<double>(f.socket.time.size(), 0.0), f.curl.time));
}

void report_start_up(const Options& options, const StartUps& s) {
  std::printf("\nStart-up, launch to the first mapped window, %zu launches each\n", s.bare.size());
  std::printf("  %-44s %8s %8s\n", "ms", "median", "least");
  const Summary bare = summary(s.bare);
  std::vector<Summary> programs;
  for (std::size_t p = 0; p < s.programs.size(); ++p) {
    programs.push_back(summary(s.programs[p]));
    std::printf("  %-44s %8.2f %8.2f\n", (program_name(options, p) + " (its notice)").c_str(),
                programs.back().median, programs.back().least);
  }
  std::printf("  %-44s %8.2f %8.2f\n", "the bare window", bare.median, bare.least);
  for (std::size_t p = 0; p < programs.size(); ++p) {
    print_ratio(program_name(options, p) + " against the bare window", programs[p], bare);
  }
}

std::vector<int> episode_counts(std::string_view list) {
  std::vector<int> counts;
  std::stringstream in{std::string(list)};
  for (std::string item; std::getline(in, item, ',');) {
    const int n = std::atoi(item.c_str());
    if (n < 1) fail("episode counts are whole numbers above 0: " + std::string(list));
    counts.push_back(n);
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--episodes" && has_value) {
      options.episodes = episode_counts(argv[++i]);
    } else if (arg == "--rounds" && has_value) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--program" && has_value) {
      options.programs.emplace_back(argv[++i]);
    } else if (arg == "--bare" && has_value) {
      options.bare = argv[++i];
    } else if (arg == "--library" && has_value) {
      options.library = argv[++i];
    } else if (arg == "--nginx" && has_value) {
      options.nginx = argv[++i];
    } else if (arg == "--python" && has_value) {
      options.python = argv[++i];
    } else if (arg == "--keep") {
      options.keep = true;
    } else {
      fail("unknown argument " + std::string(arg) + "; see the head of program_job_bench.cpp");
    }
  }
  options.python = bench::interpreter_path(options.python);

  char pattern[] = "/tmp/quelvor-program-bench.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
  work_folder = pattern;
  // The program runs from a folder of its own, beside the recording hand-off library.
  if (options.programs.empty()) options.programs.emplace_back(QUELVOR_PROGRAM);
  // Each program runs from a folder of its own, beside the recording hand-off library.
  for (std::size_t p = 0; p < options.programs.size(); ++p) {
    const fs::path folder = program_folder(static_cast<int>(p));
    fs::create_directories(folder);
    fs::copy_file(options.programs[p], folder / "quelvor");
    fs::copy_file(options.library, folder / "CIDM.so");
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    Desktop desktop;
    StartUps start_ups;
    std::vector<Figures> books;
    for (const int episodes : options.episodes) {
      books.push_back(measure_book(options, episodes, desktop, start_ups));
    }
    std::printf(
        "The real program against its floors; the program's work is its click-to-end time "
        "less the bare window's.\n");
    for (std::size_t b = 0; b < books.size(); ++b) {
      report_book(options, options.episodes[b], books[b]);
    }
    report_start_up(options, start_ups);
    std::printf(
        "\nThe aims: the program's work at most 1.0x the libcurl loop; start-up at most "
        "1.5x the bare window.\n");
  }
  curl_global_cleanup();
  if (options.keep) {
    std::fprintf(stderr, "program_job_bench: kept %s\n", work_folder.c_str());
  } else {
    fs::remove_all(work_folder);
  }
  return 0;
}
