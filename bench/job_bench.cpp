// The whole download job in this process against its floors, over nginx on 127.0.0.1 serving a
// book of 500 episodes as static files that the stand-in site writes (build with optimisation,
// e.g. CMAKE_BUILD_TYPE=RelWithDebInfo). It shows the job and the request routine alone, with the
// processor time per request and a Python script beside them; what the real program, its window
// and its process add, as the user waits for it, program_job_bench measures. It runs:
// - the job: on_start_button_clicked with window operations that only record, page reading by
//   visit_web_page with the address alone, the hand-offs recorded;
// - the floor: a bare libcurl loop making the same 501 requests, a new handle each, with the same
//   header lines, cutting the same values out with plain string_view finds;
// - the same work by a Python 3 script with urllib (job_floor.py), timed inside the script, so
//   that the interpreter's start is left out (the process's whole time is a counter).
// - the job and the floor by turns, so that the machine's other load falls on both alike, with
//   the processor time per request of this process and of nginx for each.
// The ratios job / floor and python / floor are printed at the end, from the least and the median
// of the repetitions and from the turns; on a shared machine the ratio by turns is the steadiest.
//
// The benchmark starts its own nginx (never the system's) with a configuration, pid file and logs
// in a temporary folder, and stops it at the end; nginx also goes when this process dies
// (support/static_site.h).
//
// Usage: job_bench [--nginx PATH] [--python PATH] [--keep] [benchmark flags]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/visit_web_page.h"
#include "http/web_mediator.h"
#include "job/download_job.h"
#include "platform/automation.h"
#include "support/book_floor.h"
#include "support/curl_floor.h"
#include "support/processes.h"
#include "support/quiet_window.h"
#include "support/ratio_reporter.h"
#include "support/recording_hand_off.h"
#include "support/static_site.h"
#include "support/statistics.h"

namespace {

namespace bench = quelvor::bench;

constexpr int kEpisodes = 500;
constexpr const char* kBookId = "896";
constexpr const char* kTitleUtf8 = "青山夜雨录";
constexpr const char* kTitleGbk = "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC";  // 青山夜雨录

std::string nginx_program = QUELVOR_NGINX;
std::string python_program = QUELVOR_PYTHON;

bench::StaticSite* site = nullptr;

const bench::BookValues& expected_values() {
  static const bench::BookValues values = [] {
    bench::BookValues v{kTitleGbk, kEpisodes, {}};
    for (int n = 0; n < kEpisodes; ++n) v.audio.push_back(site->audio_address(n));
    return v;
  }();
  return values;
}

// One run of the job as the program runs it, with page reading by the request routine; true when
// it handed every episode over as served.
bool run_job() {
  static const quelvor::PageReader read_page = [](quelvor::TextView address,
                                                  const std::function<void()>& pending_events) {
    quelvor::SystemWebMediator web(pending_events);
    quelvor::PageRead page;
    page.text = quelvor::visit_web_page(web, address, {.status = &page.status});
    return page;
  };
  static const std::string last_caption =
      std::string(kTitleGbk) + "    " + std::to_string(kEpisodes) + "/" + std::to_string(kEpisodes);
  bench::QuietWindow window(site->link());
  std::vector<std::string> audio;
  quelvor::testing::RecordingHandOff hand_off(
      [&audio](const quelvor::HandOffArguments& arguments) {
        audio.emplace_back(arguments.audio_address != nullptr ? arguments.audio_address : "");
      },
      true, "CIDM.bench");
  const quelvor::JobEnd end =
      quelvor::on_start_button_clicked(window, read_page, hand_off, site->origin().c_str());
  const std::string_view caption = window.caption_.bytes();
  const bench::BookValues got{std::string(caption.substr(0, caption.find("    "))),
                              window.captions_, std::move(audio)};
  return end == quelvor::JobEnd::kFinished && window.destroyed_ && window.messages_ == 0 &&
         caption == last_caption && got == expected_values();
}

// The floor: the job's requests and cuts with nothing around them; true when it read every
// episode as served.
bool run_floor(curl_slist* headers) {
  const bench::BookValues got =
      bench::read_book(site->link(), site->origin(),
                       [headers](const std::string& url) { return bench::curl_get(url, headers); });
  return got == expected_values();
}

// Times `run_once` (the job or the floor) in every iteration, stopping with `failure` when a run
// reads other values; beside the time, the processor time per request, which the machine's other
// load disturbs less than real time.
template <typename RunOnce>
void time_runs(benchmark::State& state, const RunOnce& run_once, const char* failure) {
  const bench::Usage before = bench::usage_now();
  for (auto _ : state) {
    if (!run_once()) {
      state.SkipWithError(failure);
      break;
    }
  }
  const bench::Usage after = bench::usage_now();
  const double requests = static_cast<double>(state.iterations()) * (kEpisodes + 1);
  if (requests > 0) {
    state.counters["user_us/req"] = (after.user - before.user) * 1e6 / requests;
    state.counters["sys_us/req"] = (after.system - before.system) * 1e6 / requests;
  }
  state.SetItemsProcessed(state.iterations() * (kEpisodes + 1));
}

void BM_Job(benchmark::State& state) {
  time_runs(state, run_job, "the job did not hand every episode over as served");
}

void BM_CurlFloor(benchmark::State& state) {
  const bench::HeaderLines headers = bench::default_header_lines();
  time_runs(
      state, [&headers] { return run_floor(headers.get()); },
      "the floor did not read every episode as served");
}

// The job and the floor by turns, each timed on its own, so that the machine's other load falls
// on both alike: the ratio of their median times is the steadiest figure. Beside it, the processor
// time per request of this process and of the server, for each. The row's time is one job and one
// floor together.
void BM_JobThenFloorByTurns(benchmark::State& state) {
  const bench::HeaderLines headers = bench::default_header_lines();
  using Clock = std::chrono::steady_clock;
  struct Totals {
    std::vector<double> times;
    double client = 0;
    double server = 0;
  } job, floor;
  bool job_first = true;
  for (auto _ : state) {
    double both = 0;
    bool ok = true;
    for (const bool is_job : {job_first, !job_first}) {
      Totals& totals = is_job ? job : floor;
      const bench::Usage client = bench::usage_now();
      const double server = site->server_cpu_seconds();
      const auto began = Clock::now();
      ok = ok && (is_job ? run_job() : run_floor(headers.get()));
      const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
      const bench::Usage client_after = bench::usage_now();
      totals.client += client_after.user + client_after.system - client.user - client.system;
      totals.server += site->server_cpu_seconds() - server;
      totals.times.push_back(seconds);
      both += seconds;
    }
    if (!ok) {
      state.SkipWithError("the job or the floor read other values");
      break;
    }
    job_first = !job_first;
    state.SetIterationTime(both);
  }
  if (job.times.empty()) return;
  const double requests = static_cast<double>(job.times.size()) * (kEpisodes + 1);
  state.counters["job_ms"] = bench::median(job.times) * 1e3;
  state.counters["floor_ms"] = bench::median(floor.times) * 1e3;
  state.counters["ratio"] = bench::median(job.times) / bench::median(floor.times);
  state.counters["job_cpu_us/req"] = job.client * 1e6 / requests;
  state.counters["floor_cpu_us/req"] = floor.client * 1e6 / requests;
  state.counters["job_srv_us/req"] = job.server * 1e6 / requests;
  state.counters["floor_srv_us/req"] = floor.server * 1e6 / requests;
}

// The same work in Python; the row's time is the script's own measure of its work.
void BM_PythonFloor(benchmark::State& state) {
  const std::string command = "'" + python_program + "' -B '" + QUELVOR_JOB_FLOOR_PY + "' '" +
                              site->link() + "' '" + site->origin() + "'";
  const std::string expected_tail = " " + std::to_string(kEpisodes) + " " +
                                    std::to_string(kEpisodes) + " " +
                                    site->audio_address(kEpisodes - 1);
  double process_seconds = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    FILE* child = ::popen(command.c_str(), "r");
    char line[512] = {};
    const bool read = child != nullptr && std::fgets(line, sizeof line, child) != nullptr;
    const int status = child != nullptr ? ::pclose(child) : -1;
    process_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    char* after = nullptr;
    const double seconds = read ? std::strtod(line, &after) : 0;
    std::string rest = after != nullptr ? after : "";
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
    if (!read || status != 0 || seconds <= 0 || rest != expected_tail) {
      state.SkipWithError(("the script failed or read other values: " + std::string(line)).c_str());
      break;
    }
    state.SetIterationTime(seconds);
  }
  state.counters["process_ms"] =
      benchmark::Counter(process_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * (kEpisodes + 1));
}

BENCHMARK(BM_Job)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", bench::least);
BENCHMARK(BM_CurlFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", bench::least);
BENCHMARK(BM_JobThenFloorByTurns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PythonFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ComputeStatistics("min", bench::least);

}  // namespace

int main(int argc, char** argv) {
  bool keep_folder = false;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--nginx" || arg == "--python") && i + 1 < argc) {
      (arg == "--nginx" ? nginx_program : python_program) = argv[++i];
    } else if (arg == "--keep") {
      keep_folder = true;
    } else {
      rest.push_back(argv[i]);
    }
  }
  python_program = bench::interpreter_path(python_program);
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

  // As in the program: COM for this thread, which the request routine's character-set detection
  // and conversion use.
  quelvor::platform::CoInitialize();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    bench::StaticSite static_site({kBookId, kTitleUtf8, kEpisodes},
                                  {nginx_program, python_program, QUELVOR_SAMPLE_SITE},
                                  keep_folder);
    site = &static_site;
    bench::RatioReporter reporter("BM_CurlFloor", {"BM_Job", "BM_PythonFloor"},
                                  "BM_JobThenFloorByTurns",
                                  "The aim for the job is at most 1.10x.");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    site = nullptr;
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  quelvor::platform::CoUninitialize();
  return 0;
}
