/*
 * Extends Google Benchmark's console reporter. Besides printing its usual table, it records each
 * benchmark's min and median real time. At the end it prints each compared benchmark's times
 * divided by the floor's, then the ratio counter of one by-turns benchmark, then the aim line.
 */
#include "ratio_reporter.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace quelvor::bench {

// The colour table is used only on a terminal; piped output gets the plain table.
RatioReporter::RatioReporter(std::string floor, std::vector<std::string> compared,
                             std::string by_turns, std::string aim)
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular),
      floor_(std::move(floor)),
      compared_(std::move(compared)),
      by_turns_name_(std::move(by_turns)),
      aim_(std::move(aim)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& reports) {
  ConsoleReporter::ReportRuns(reports);
  for (const Run& run : reports) {
    if (run.error_occurred) continue;
    const std::string name = run.run_name.function_name;
    // With repetitions, only the min and median aggregates are kept, and the single runs are
    // ignored.
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "min" || run.aggregate_name == "median") {
        times_[name][run.aggregate_name] = run.GetAdjustedRealTime();
      }
    } else if (run.repetitions <= 1) {
      // A benchmark run once has a single time, which serves as both min and median.
      times_[name]["min"] = times_[name]["median"] = run.GetAdjustedRealTime();
    }
    const auto ratio = run.counters.find("ratio");
    // The by-turns benchmark reports its own ratio as a counter, and that ratio is printed as it
    // is.
    if (name == by_turns_name_ && ratio != run.counters.end()) by_turns_ = ratio->second.value;
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  const std::string heading = "Ratios to the floor (" + floor_ + ")";
  std::printf("\n%-42s%s\n", heading.c_str(), "min    median");
  const auto floor = times_.find(floor_);
  for (const std::string& name : compared_) {
    const auto it = times_.find(name);
    // A benchmark without times, or a missing floor, gets no line.
    if (it == times_.end() || floor == times_.end()) continue;
    // A min of 3.0 against the floor's 2.0 prints 1.500x.
    std::printf("  %-38s %6.3fx %6.3fx\n", name.c_str(), it->second["min"] / floor->second["min"],
                it->second["median"] / floor->second["median"]);
  }
  // The by-turns line appears only when a positive ratio was recorded.
  if (by_turns_ > 0) {
    std::printf("  %-38s         %6.3fx\n",
                (compared_.front() + " by turns with the floor").c_str(), by_turns_);
  }
  std::printf("%s\n", aim_.c_str());
}

}  // namespace quelvor::bench
