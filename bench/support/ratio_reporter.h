// The console output of a benchmark run, followed by the ratios of the real times of the benchmarks
// `compared` to those of the benchmark `floor`: from their "min" and "median" rows, or from their
// one run where they have no repetitions. Beside them, the ratio of the first of `compared` to the
// floor as the benchmark `by_turns` measured it, running both by turns, taken from its "ratio"
// counter as it is; last, the line `aim`. Colours only on a terminal (a reporter of one's own
// does not get the --benchmark_color flag).
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace quelvor::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter(std::string floor, std::vector<std::string> compared, std::string by_turns,
                std::string aim);

  void ReportRuns(const std::vector<Run>& reports) override;
  void Finalize() override;

 private:
  std::string floor_;
  std::vector<std::string> compared_;
  std::string by_turns_name_;
  std::string aim_;
  std::map<std::string, std::map<std::string, double>> times_;
  double by_turns_ = 0;
};

}  // namespace quelvor::bench
