// The cost of one hand-off to a running uGet: starting uget-gtk, its JSON-RPC call to the running
// instance on 127.0.0.1:14777, and waiting for it to end. Prints the median and the spread.
//
// Usage: uget_bench ADDRESS FOLDER [COUNT]
// Every hand-off adds a download of ADDRESS to the running uGet, stored in FOLDER as
// uget-bench-N. Run it beside a uGet of its own (under Xvfb, with a home folder and a network
// namespace of its own), never the user's: e.g. inside `unshare --net --pid --fork --mount-proc`.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "uget.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ADDRESS FOLDER [COUNT]\n", argv[0]);
    return 2;
  }
  const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 50;
  std::vector<double> milliseconds;
  for (int i = 0; i < count; ++i) {
    const quelvor::cidm::Download download{argv[1], argv[2], "uget-bench-" + std::to_string(i),
                                           "uget-bench"};
    const auto start = std::chrono::steady_clock::now();
    const quelvor::cidm::UgetResult result = quelvor::cidm::hand_to_uget(download);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (result.outcome != quelvor::cidm::UgetResult::Outcome::kQueued) {
      std::fprintf(stderr, "hand-off %d failed: %s\n", i, result.detail.c_str());
      return 1;
    }
    milliseconds.push_back(took.count());
  }
  std::sort(milliseconds.begin(), milliseconds.end());
  std::printf("%d hand-offs: median %.1f ms, min %.1f ms, max %.1f ms\n", count,
              milliseconds[milliseconds.size() / 2], milliseconds.front(), milliseconds.back());
  return 0;
}
