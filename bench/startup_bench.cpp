// Times programs from their launch to their first top-level window being mapped, on the X display
// in DISPLAY (a virtual one without a window manager: a map request is carried out at once). The
// root window's substructure events tell when a window is mapped, so nothing is polled. Each
// program is killed after each run; the runs of the programs alternate, so that the machine's
// other load falls on all of them alike, and one unrecorded run of each comes first.
//
// Usage: startup_bench [--runs N] PROGRAM [PROGRAM...]
// Prints the median, least and mean milliseconds of each program, and the ratios of the first
// program's figures to those of the second.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "support/statistics.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMilliseconds = 20000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
  std::exit(1);
}

void drain(Display* display) {
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
  }
}

// Waits for the next event of `type` on a child of the root that the test accepts; false when
// the time runs out or `pid` ends first (pid 0: no process to watch).
template <typename Accept>
bool wait_for(Display* display, int type, Accept accept, pid_t pid, Clock::time_point deadline) {
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == type && accept(event)) return true;
    }
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == pid) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(std::min<long long>(left, 50)));
  }
}

// One launch: milliseconds until the program's first top-level window is mapped.
double time_to_first_window(Display* display, const std::string& program) {
  drain(display);
  const auto began = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) fail("fork");
  Window mapped = 0;
  const bool shown = wait_for(
      display, MapNotify,
      [&mapped](const XEvent& event) {
        // Menus and tooltips bypass the window manager; they are not the program's window.
        if (event.xmap.override_redirect) return false;
        mapped = event.xmap.window;
        return true;
      },
      pid, began + std::chrono::milliseconds(kTimeoutMilliseconds));
  const double milliseconds =
      std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  if (!shown) fail(program + " showed no window");
  // The server destroys the windows of the ended client; the next run starts after that.
  wait_for(
      display, DestroyNotify,
      [mapped](const XEvent& event) { return event.xdestroywindow.window == mapped; }, 0,
      Clock::now() + std::chrono::seconds(5));
  return milliseconds;
}

struct Summary {
  double median, least, mean;
};

Summary summarise(const std::vector<double>& times) {
  return {quelvor::bench::median(times), quelvor::bench::least(times),
          std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size())};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      programs.emplace_back(arg);
    }
  }
  if (programs.empty()) fail("usage: startup_bench [--runs N] PROGRAM [PROGRAM...]");
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) fail("cannot open the display");
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);

  for (const std::string& program : programs) time_to_first_window(display, program);
  std::vector<std::vector<double>> times(programs.size());
  for (int run = 0; run < runs; ++run) {
    for (std::size_t p = 0; p < programs.size(); ++p) {
      times[p].push_back(time_to_first_window(display, programs[p]));
    }
  }

  std::printf("Launch to the first mapped top-level window, %d runs each (ms)\n", runs);
  std::printf("%-60s %9s %9s %9s\n", "program", "median", "min", "mean");
  std::vector<Summary> summaries;
  for (std::size_t p = 0; p < programs.size(); ++p) {
    summaries.push_back(summarise(times[p]));
    std::printf("%-60s %9.1f %9.1f %9.1f\n", programs[p].c_str(), summaries[p].median,
                summaries[p].least, summaries[p].mean);
  }
  if (summaries.size() >= 2) {
    std::printf("ratio first / second: median %.2fx, min %.2fx\n",
                summaries[0].median / summaries[1].median, summaries[0].least / summaries[1].least);
  }
  XCloseDisplay(display);
  return 0;
}
