// The whole download job against its floors, over nginx on 127.0.0.1 serving a book of 500
// episodes as static files that the stand-in site writes (build with optimisation, e.g.
// CMAKE_BUILD_TYPE=RelWithDebInfo):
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
// in a temporary folder, and stops it at the end; nginx also goes when this process dies.
//
// Usage: job_bench [--nginx PATH] [--python PATH] [--keep] [benchmark flags]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http/visit_web_page.h"
#include "job/download_job.h"
#include "platform/automation.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEpisodes = 500;
constexpr const char* kBookId = "896";
constexpr const char* kTitleUtf8 = "青山夜雨录";
constexpr const char* kTitleGbk = "\xC7\xE0\xC9\xBD\xD2\xB9\xD3\xEA\xC2\xBC";  // 青山夜雨录
constexpr const char* kAudioLeft = "var datas=(\"";
constexpr std::size_t kTailLength = 40;

std::string nginx_program = QUELVOR_NGINX;
std::string python_program = QUELVOR_PYTHON;

// The interpreter itself rather than a wrapper script that finds it (such as a version manager's
// shim), so that the script's process time is not mostly the wrapper's.
void resolve_python() {
  const std::string command =
      "'" + python_program + "' -c 'import sys; print(sys.executable)' 2>/dev/null";
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return;
  char line[4096] = {};
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  if (::pclose(child) != 0 || !read) return;
  std::string path = line;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
  if (!path.empty() && path.front() == '/') python_program = path;
}

// Runs a program with arguments and waits for it; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The time a process has run on a processor, from the scheduler's own count in nanoseconds.
double cpu_seconds_of(long pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  double nanoseconds = 0;
  schedstat >> nanoseconds;
  return nanoseconds * 1e-9;
}

std::string file_text(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The stand-in site's pages for one book of kEpisodes episodes, written as files and served by
// an nginx of our own on a free port of 127.0.0.1. A player page is addressed by its query
// string, so "/playbook/?X" is answered with the file playbook/X.
class StaticSite {
 public:
  explicit StaticSite(bool keep) : keep_(keep) {
    char pattern[] = "/tmp/quelvor-job-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) fail("mkdtemp");
    folder_ = pattern;
    // nginx's workers may run as an unprivileged user: they must be able to read the pages.
    ::chmod(folder_.c_str(), 0755);
    std::ofstream(folder_ / "books.json")
        << "{\"books\": [{\"id\": \"" << kBookId << "\", \"title\": \"" << kTitleUtf8
        << "\", \"encoding\": \"gbk\", \"episodes\": " << kEpisodes << "}]}\n";
    // The port is free when probed but may be taken before nginx binds it: try a few.
    for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) start(free_port());
    if (pid_ <= 0) fail("nginx did not start:\n" + file_text(folder_ / "error.log"));
  }
  ~StaticSite() {
    stop();
    if (keep_) {
      std::fprintf(stderr, "job_bench: kept %s\n", folder_.c_str());
    } else {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
  }
  StaticSite(const StaticSite&) = delete;
  StaticSite& operator=(const StaticSite&) = delete;

  const std::string& origin() const { return origin_; }
  std::string link() const { return origin_ + "/books/" + kBookId + ".html"; }
  std::string player_address(int index) const {
    return origin_ + "/playbook/?" + kBookId + "-0-" + std::to_string(index) + ".html";
  }
  std::string audio_address(int index) const {
    return origin_ + "/audio/" + kBookId + "/" + std::to_string(index) + ".mp3";
  }

  // The processor time nginx's processes have had so far, in seconds.
  double server_cpu_seconds() const {
    double seconds = cpu_seconds_of(pid_);
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                           "/children");
    for (long child = 0; children >> child;) seconds += cpu_seconds_of(child);
    return seconds;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "job_bench: %s\n", what.c_str());
    stop();
    if (!folder_.empty() && !keep_) {
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    }
    std::exit(1);
  }

  void start(std::uint16_t port) {
    origin_ = "http://127.0.0.1:" + std::to_string(port);
    const fs::path pages = folder_ / "site";
    std::error_code ignored;
    fs::remove_all(pages, ignored);
    if (!run({python_program, "-B", QUELVOR_SAMPLE_SITE, "--quiet", "--books",
              folder_ / "books.json", "--dump", pages, "--origin", origin_})) {
      fail("the stand-in site did not write its pages");
    }
    const std::string f = folder_.string();
    std::ofstream(folder_ / "nginx.conf")
        << "worker_processes 1;\n"
        << "pid " << f << "/nginx.pid;\n"
        << "error_log " << f << "/error.log;\n"
        << "events { worker_connections 256; }\n"
        << "http {\n"
        << "  access_log off;\n"
        // Every temporary folder of nginx's in ours, so that it needs no system folder.
        << "  client_body_temp_path " << f << "/body;\n"
        << "  proxy_temp_path " << f << "/proxy;\n"
        << "  fastcgi_temp_path " << f << "/fastcgi;\n"
        << "  uwsgi_temp_path " << f << "/uwsgi;\n"
        << "  scgi_temp_path " << f << "/scgi;\n"
        << "  types { text/html html; audio/mpeg mp3; }\n"
        << "  default_type application/octet-stream;\n"
        << "  charset gbk;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port << ";\n"
        << "    root " << pages.string() << ";\n"
        << "    location = /playbook/ {\n"
        << "      if ($args !~ \"^[0-9A-Za-z_]+-0-[0-9]+\\.html$\") { return 404; }\n"
        << "      try_files /playbook/$args =404;\n"
        << "    }\n"
        << "  }\n"
        << "}\n";

    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // nginx goes with this process, however it ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      const int log = ::open((f + "/nginx.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
      }
      const std::string conf = f + "/nginx.conf";
      const std::string error_log = f + "/error.log";
      const char* argv[] = {nginx_program.c_str(), "-p", f.c_str(),     "-c",   conf.c_str(), "-e",
                            error_log.c_str(),     "-g", "daemon off;", nullptr};
      ::execv(argv[0], const_cast<char* const*>(argv));
      ::_exit(127);
    }
    for (int tries = 0; tries < 100 && pid_ > 0; ++tries) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // it ended: most likely the port was taken after all
        return;
      }
      if (accepts_connections(port)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool keep_;
  fs::path folder_;
  std::string origin_;
  pid_t pid_ = -1;
};

StaticSite* site = nullptr;

// The values the job cuts out, as the benchmarks compare them.
struct BookValues {
  std::string title;
  int count = 0;
  std::vector<std::string> audio;
};

const BookValues& expected_values() {
  static const BookValues values = [] {
    BookValues v{kTitleGbk, kEpisodes, {}};
    for (int n = 0; n < kEpisodes; ++n) v.audio.push_back(site->audio_address(n));
    return v;
  }();
  return values;
}

bool same_values(const BookValues& got) {
  const BookValues& want = expected_values();
  return got.title == want.title && got.count == want.count && got.audio == want.audio;
}

// Window operations that do nothing but keep the caption and count what they were asked.
class QuietWindow final : public quelvor::WindowOperations {
 public:
  explicit QuietWindow(std::string link) : link_(std::move(link)) {}

  quelvor::Text read_link_text() override { return quelvor::Text::up_to_zero(link_); }
  void set_start_button_enabled(bool) override {}
  void set_caption(quelvor::TextView caption) override {
    caption_ = caption;
    ++captions_;
  }
  void request_destroy() override { destroyed_ = true; }
  void show_message_box(quelvor::TextView, quelvor::TextView) override { ++messages_; }
  void process_pending_events() override {}
  quelvor::ProgramFolder program_folder() override { return {"C:\\Books", true}; }
  bool window_closed() override { return false; }

  quelvor::Text caption_;
  int captions_ = 0;
  int messages_ = 0;
  bool destroyed_ = false;

 private:
  std::string link_;
};

class RecordingHandOff final : public quelvor::HandOff {
 public:
  bool send(const quelvor::HandOffArguments& arguments) override {
    audio_.emplace_back(arguments.audio_address != nullptr ? arguments.audio_address : "");
    return true;
  }
  quelvor::Text library_name() const override { return "CIDM.bench"; }

  std::vector<std::string> audio_;
};

// One run of the job as the program runs it, with page reading by the request routine; true when
// it handed every episode over as served.
bool run_job() {
  static const quelvor::PageReader read_page = [](quelvor::TextView address) {
    return quelvor::visit_web_page(address);
  };
  static const std::string last_caption =
      std::string(kTitleGbk) + "    " + std::to_string(kEpisodes) + "/" + std::to_string(kEpisodes);
  QuietWindow window(site->link());
  RecordingHandOff hand_off;
  const quelvor::JobEnd end =
      quelvor::on_start_button_clicked(window, read_page, hand_off, site->origin().c_str());
  const std::string_view caption = window.caption_.bytes();
  const BookValues got{std::string(caption.substr(0, caption.find("    "))), window.captions_,
                       std::move(hand_off.audio_)};
  return end == quelvor::JobEnd::finished && window.destroyed_ && window.messages_ == 0 &&
         caption == last_caption && same_values(got);
}

std::size_t keep(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

// The header lines visit_web_page sends by default, for curl: the request routine's own and the
// one its HTTP layer adds.
curl_slist* default_header_lines() {
  const quelvor::Text composed = quelvor::compose_request_headers({}, 0, {});
  std::string_view rest = composed.bytes();
  curl_slist* lines = curl_slist_append(nullptr, "Connection: Keep-Alive");
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    const std::string line(rest.substr(0, end));
    if (!line.empty()) lines = curl_slist_append(lines, line.c_str());
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  return lines;
}

std::string curl_get(const std::string& url, curl_slist* headers) {
  std::string page;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &page);
  if (curl_easy_perform(easy) != CURLE_OK) page.clear();
  curl_easy_cleanup(easy);
  return page;
}

std::string_view between(std::string_view text, std::string_view left, std::string_view right) {
  std::size_t start = text.find(left);
  if (start == std::string_view::npos) return {};
  start += left.size();
  const std::size_t end = text.find(right, start);
  return end == std::string_view::npos ? std::string_view() : text.substr(start, end - start);
}

// The floor: the job's requests and cuts with nothing around them; true when it read every
// episode as served.
bool run_floor(curl_slist* headers) {
  const std::string link = site->link();
  BookValues got;
  const std::string page = curl_get(link, headers);
  const std::string book_id(between(link, "books/", ".html"));
  got.title = between(page, "<title>", ",");
  const std::size_t end = page.find(quelvor::EPISODE_LIST_END);
  if (end != std::string::npos) {
    const std::size_t length = std::min(end, kTailLength);
    const std::string_view tail = std::string_view(page).substr(end - length, length);
    got.count = std::atoi(std::string(between(tail, "-", ".")).c_str()) + 1;
  }
  for (int n = 0; n < got.count; ++n) {
    const std::string player = curl_get(
        site->origin() + "/playbook/?" + book_id + "-0-" + std::to_string(n) + ".html", headers);
    got.audio.emplace_back(between(player, kAudioLeft, "&"));
  }
  return same_values(got);
}

// Processor time of this process, user and system, in seconds.
struct Usage {
  double user = 0;
  double system = 0;
};

Usage usage_now() {
  rusage r{};
  ::getrusage(RUSAGE_SELF, &r);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return {seconds(r.ru_utime), seconds(r.ru_stime)};
}

// The processor time per request, which the machine's other load disturbs less than real time.
void count_usage(benchmark::State& state, const Usage& before) {
  const Usage after = usage_now();
  const double requests = static_cast<double>(state.iterations()) * (kEpisodes + 1);
  if (requests <= 0) return;
  state.counters["user_us/req"] = (after.user - before.user) * 1e6 / requests;
  state.counters["sys_us/req"] = (after.system - before.system) * 1e6 / requests;
}

void BM_Job(benchmark::State& state) {
  const Usage before = usage_now();
  for (auto _ : state) {
    if (!run_job()) {
      state.SkipWithError("the job did not hand every episode over as served");
      break;
    }
  }
  count_usage(state, before);
  state.SetItemsProcessed(state.iterations() * (kEpisodes + 1));
}

void BM_CurlFloor(benchmark::State& state) {
  curl_slist* headers = default_header_lines();
  const Usage before = usage_now();
  for (auto _ : state) {
    if (!run_floor(headers)) {
      state.SkipWithError("the floor did not read every episode as served");
      break;
    }
  }
  count_usage(state, before);
  curl_slist_free_all(headers);
  state.SetItemsProcessed(state.iterations() * (kEpisodes + 1));
}

// The job and the floor by turns, each timed on its own, so that the machine's other load falls
// on both alike: the ratio of their median times is the steadiest figure. Beside it, the processor
// time per request of this process and of the server, for each. The row's time is one job and one
// floor together.
void BM_JobThenFloorByTurns(benchmark::State& state) {
  curl_slist* headers = default_header_lines();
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
      const Usage client = usage_now();
      const double server = site->server_cpu_seconds();
      const auto began = Clock::now();
      ok = ok && (is_job ? run_job() : run_floor(headers));
      const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
      const Usage client_after = usage_now();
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
  curl_slist_free_all(headers);
  if (job.times.empty()) return;
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double requests = static_cast<double>(job.times.size()) * (kEpisodes + 1);
  state.counters["job_ms"] = median(job.times) * 1e3;
  state.counters["floor_ms"] = median(floor.times) * 1e3;
  state.counters["ratio"] = median(job.times) / median(floor.times);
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

// The least of the repetitions, reported beside their mean and median.
double least(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Job)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", least);
BENCHMARK(BM_CurlFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ComputeStatistics("min", least);
BENCHMARK(BM_JobThenFloorByTurns)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_PythonFloor)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(2)
    ->Repetitions(5)
    ->ComputeStatistics("min", least);

// The console output, and the figures the ratios are taken from: for each benchmark the real
// time of its "min" and "median" rows, or of its one run without repetitions; the ratio measured
// by turns as it is.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a reporter of one's own does not get the --benchmark_color flag.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "min" || run.aggregate_name == "median") {
          times_[name][run.aggregate_name] = run.GetAdjustedRealTime();
        }
      } else if (run.repetitions <= 1) {
        times_[name]["min"] = times_[name]["median"] = run.GetAdjustedRealTime();
      }
      const auto ratio = run.counters.find("ratio");
      if (name == "BM_JobThenFloorByTurns" && ratio != run.counters.end()) {
        by_turns_ = ratio->second.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios to the floor (BM_CurlFloor)        min    median\n");
    const auto floor = times_.find("BM_CurlFloor");
    for (const char* name : {"BM_Job", "BM_PythonFloor"}) {
      const auto it = times_.find(name);
      if (it == times_.end() || floor == times_.end()) continue;
      std::printf("  %-38s %6.3fx %6.3fx\n", name, it->second["min"] / floor->second["min"],
                  it->second["median"] / floor->second["median"]);
    }
    if (by_turns_ > 0) {
      std::printf("  %-38s         %6.3fx\n", "BM_Job by turns with the floor", by_turns_);
    }
    std::printf("The aim for the job is at most 1.10x.\n");
  }

 private:
  std::map<std::string, std::map<std::string, double>> times_;
  double by_turns_ = 0;
};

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
  resolve_python();
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;

  // As in the program: COM for this thread, which the request routine's character-set detection
  // and conversion use.
  quelvor::platform::CoInitialize();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    StaticSite static_site(keep_folder);
    site = &static_site;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    site = nullptr;
  }
  benchmark::Shutdown();
  curl_global_cleanup();
  quelvor::platform::CoUninitialize();
  return 0;
}
