// Child processes and processor time for the benchmarks on Linux.
//
// run(args): runs the program args[0] (a path) with the rest as its arguments and waits for it;
//   true when it exited with 0.
// interpreter_path(program): the interpreter a Python command actually runs (sys.executable),
//   rather than a wrapper script that finds it, such as a version manager's shim, so that a
//   script's process time is not mostly the wrapper's; `program` itself when that cannot be told.
// cpu_seconds_of(pid): the time process `pid` has run on a processor, from the scheduler's own
//   count; 0 for a process that is gone.
// usage_now(): the processor time of this process so far, user and system.
// file_text(path): a file's whole text; empty when it cannot be read.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quelvor::bench {

bool run(const std::vector<std::string>& args);

std::string interpreter_path(const std::string& program);

double cpu_seconds_of(long pid);

// Processor time in seconds.
struct Usage {
  double user = 0;
  double system = 0;
};

Usage usage_now();

std::string file_text(const std::filesystem::path& path);

}  // namespace quelvor::bench
