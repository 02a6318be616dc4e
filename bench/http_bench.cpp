// visit_web_page against its floors, over a server on 127.0.0.1 in this process (build with
// optimisation, e.g. CMAKE_BUILD_TYPE=Release):
// - a small page, beside a bare libcurl loop that makes the same request with a new handle each
//   time: one in the system's code page (argument 0) and one declared UTF-8 that is decoded
//   (argument 1);
// - a 64 MiB body, beside the curl command writing it to /dev/null, and beside plain socket reads
//   into one buffer of the final size, which shows what holding the body in memory costs;
// - the peak memory of one 64 MiB call, measured in a fresh process of this program, as a
//   multiple of the body.
// The machine's other load shows as outliers; the "min" rows are the steadiest figures.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "http/visit_web_page.h"
#include "support/curl_floor.h"
#include "support/statistics.h"

namespace {

namespace bench = quelvor::bench;

constexpr std::size_t kLargeBody = 64u << 20;
constexpr const char* kSmallPath = "/small";
constexpr const char* kUtf8Path = "/utf8";
constexpr const char* kLargePath = "/large";

// A page the size of a player page, in code page 936 or declared UTF-8 with Chinese in it.
std::string small_page(bool utf8) {
  std::string page = std::string("<html><head><meta charset=\"") + (utf8 ? "utf-8" : "gbk") +
                     "\"><title>t</title></head><body><ul>";
  // "第" in either form.
  const char* word = utf8 ? "\xE7\xAC\xAC" : "\xB5\xDA";
  for (int i = 0; i < 40; ++i)
    page += "<li><a href=\"/playbook/?896-0-" + std::to_string(i) + "\">" + word + "</a></li>";
  return page + "</ul></body></html>";
}

std::string small_response(bool utf8) {
  const std::string page = small_page(utf8);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\n\r\n" + page;
}

// Answers every connection with one response and closes it: the small page, or kLargeBody bytes
// sent from one repeated block.
class LocalServer {
 public:
  LocalServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 64) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    small_ = small_response(false);
    utf8_ = small_response(true);
    large_head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                  std::to_string(kLargeBody) + "\r\n\r\n";
    block_.assign(1u << 20, 'x');
    for (std::size_t i = 0; i < block_.size(); i += 64) block_[i] = static_cast<char>('a' + i % 26);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      if (request.find(kLargePath) != std::string::npos) {
        bool ok = send_all(fd, large_head_);
        for (std::size_t sent = 0; ok && sent < kLargeBody; sent += block_.size()) {
          ok = send_all(fd, block_);
        }
      } else if (request.find(kUtf8Path) != std::string::npos) {
        send_all(fd, utf8_);
      } else {
        send_all(fd, small_);
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string small_;
  std::string utf8_;
  std::string large_head_;
  std::string block_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

LocalServer& server() {
  static LocalServer s;
  return s;
}

const char* small_path(const benchmark::State& state) {
  return state.range(0) != 0 ? kUtf8Path : kSmallPath;
}

void BM_VisitSmallPage(benchmark::State& state) {
  const std::string url = server().url(small_path(state));
  for (auto _ : state) {
    const quelvor::Text page = quelvor::visit_web_page(url.c_str());
    if (page.empty()) state.SkipWithError("empty page");
    benchmark::DoNotOptimize(page);
  }
}

BENCHMARK(BM_VisitSmallPage)->Arg(0)->Arg(1)->UseRealTime()->ComputeStatistics("min", bench::least);

// The floor: the same request with the same header lines, a new handle each time.
void BM_CurlSmallPage(benchmark::State& state) {
  const std::string url = server().url(small_path(state));
  const bench::HeaderLines headers = bench::default_header_lines();
  for (auto _ : state) {
    std::string page = bench::curl_get(url, headers.get());
    if (page.empty()) state.SkipWithError("curl failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_CurlSmallPage)->Arg(0)->Arg(1)->UseRealTime()->ComputeStatistics("min", bench::least);

// With the address alone, as the download job calls it; with argument 1 the raw body is asked for
// as well, which costs a second copy.
void BM_VisitLargeBody(benchmark::State& state) {
  const std::string url = server().url(kLargePath);
  const bool with_body = state.range(0) != 0;
  for (auto _ : state) {
    quelvor::ByteSet body;
    const quelvor::Text page =
        quelvor::visit_web_page(url.c_str(), {.body = with_body ? &body : nullptr});
    if (page.size() != kLargeBody) state.SkipWithError("short body");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBody));
}
BENCHMARK(BM_VisitLargeBody)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::least);

// What holding the body in memory costs by itself: the response read with plain socket calls
// straight into one buffer of its final size, in ordinary pages.
void BM_RecvIntoMemoryLargeBody(benchmark::State& state) {
  for (auto _ : state) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(server().port());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      state.SkipWithError("connect");
      break;
    }
    const std::string request = std::string("GET ") + kLargePath + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string bytes;
    bytes.resize(kLargeBody + 4096);
    std::size_t got = 0;
    for (;;) {
      const ssize_t n =
          ::recv(fd, bytes.data() + got, std::min<std::size_t>(bytes.size() - got, 256 << 10), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got < kLargeBody) state.SkipWithError("short");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBody));
}
BENCHMARK(BM_RecvIntoMemoryLargeBody)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::least);

void BM_CurlCommandLargeBody(benchmark::State& state) {
  const std::string command = "curl -s --noproxy '*' -o /dev/null " + server().url(kLargePath);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl command failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kLargeBody));
}
BENCHMARK(BM_CurlCommandLargeBody)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", bench::least);

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// In a fresh process: one call for the large body, with or without the raw body asked for as
// well; prints the resident memory before it and the peak after it, in KiB.
int peak_memory_child(const char* url, bool with_body) {
  const long before = status_kib("VmRSS:");
  quelvor::ByteSet body;
  const quelvor::Text page = quelvor::visit_web_page(url, {.body = with_body ? &body : nullptr});
  const long peak = status_kib("VmHWM:");
  std::printf("%ld %ld %zu\n", before, peak, page.size());
  return page.empty() ? 1 : 0;
}

std::string self_path() {
  std::array<char, 4096> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  return n > 0 ? std::string(path.data(), static_cast<std::size_t>(n)) : std::string();
}

void BM_VisitLargeBodyPeakMemory(benchmark::State& state) {
  std::string command = "'";
  command.append(self_path())
      .append(state.range(0) != 0 ? "' --peak-memory-child-body " : "' --peak-memory-child ")
      .append(server().url(kLargePath));
  for (auto _ : state) {
    FILE* child = ::popen(command.c_str(), "r");
    long before = 0, peak = 0;
    std::size_t size = 0;
    const int got = child != nullptr ? std::fscanf(child, "%ld %ld %zu", &before, &peak, &size) : 0;
    if (child != nullptr) ::pclose(child);
    if (got != 3 || size != kLargeBody) {
      state.SkipWithError("child failed");
      break;
    }
    state.counters["peak_over_body"] =
        static_cast<double>(peak - before) * 1024.0 / static_cast<double>(kLargeBody);
    state.counters["peak_MiB"] = static_cast<double>(peak - before) / 1024.0;
  }
}
BENCHMARK(BM_VisitLargeBodyPeakMemory)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--peak-memory-child") {
    return peak_memory_child(argv[2], false);
  }
  if (argc == 3 && std::string_view(argv[1]) == "--peak-memory-child-body") {
    return peak_memory_child(argv[2], true);
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
