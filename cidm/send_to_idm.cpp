// The exported hand-off: queues one download in aria2 and returns without waiting for the
// transfer. The aria2 named by QUELVOR_ARIA2_RPC is tried first; when none is named or it cannot
// be used, the library's own aria2 takes the download (on Windows: the aria2 at its default local
// address).
#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "aria2_rpc.h"
#include "download_request.h"
#include "job/hand_off_function.h"
#include "own_daemon.h"

namespace quelvor::cidm {
namespace {

using namespace std::chrono_literals;

// Results of sendToIdm_xyyx.
constexpr int kQueued = 0;
constexpr int kNotQueuedArguments = 1;
constexpr int kNoAria2 = 2;
constexpr int kRefusedByAria2 = 3;
constexpr int kInternalError = 4;

// The longest one hand-off may take, whatever fails.
constexpr std::chrono::milliseconds kHandOffBudget = 10s;
constexpr Timeouts kConfiguredTimeouts{2000ms, 3000ms};

// One line on standard error; on Windows, where a windowed program has none, also to the debugger.
void report(const std::string& message) {
  const std::string line = "CIDM: " + message + "\n";
  std::fputs(line.c_str(), stderr);
#if defined(_WIN32)
  OutputDebugStringA(line.c_str());
#endif
}

std::optional<Endpoint> configured_endpoint() {
  const char* url = std::getenv(kRpcVariable);
  if (url == nullptr || *url == '\0') return std::nullopt;
  const char* secret = std::getenv(kSecretVariable);
  return Endpoint{url, secret != nullptr ? secret : ""};
}

// The program's current folder in UTF-8; empty when it cannot be known.
std::string current_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return {};
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

int hand_off(const char* address, const char* folder, const char* file_name,
             const char* user_agent) {
  const PreparedDownload prepared =
      prepare_download(address, folder, file_name, user_agent, current_folder());
  if (!prepared.download) {
    report("download not queued: " + prepared.problem);
    return kNotQueuedArguments;
  }
  const Download& download = *prepared.download;

  // One hand-off at a time; the configured aria2 that failed in this process is not tried again
  // while the settings stay the same, so a book of many episodes pays its time-out once.
  static std::mutex one_at_a_time;
  static std::optional<Endpoint> failed_configuration;
  const std::lock_guard lock(one_at_a_time);
  const Deadline deadline(kHandOffBudget);

  if (const std::optional<Endpoint> configured = configured_endpoint();
      configured && configured != failed_configuration) {
    const RpcResult result = add_uri(*configured, download, kConfiguredTimeouts, deadline);
    if (result.verdict == Verdict::kAccepted) return kQueued;
    if (result.verdict == Verdict::kRefused) {
      report("the aria2 of " + std::string(kRpcVariable) +
             " refused the download: " + result.detail);
      return kRefusedByAria2;
    }
    report("the aria2 of " + std::string(kRpcVariable) + " cannot be used (" + result.detail +
           "); the downloads go to the local aria2 instead");
    failed_configuration = configured;
  }

  const RpcResult result = queue_in_own_daemon(download, deadline);
  switch (result.verdict) {
    case Verdict::kAccepted:
      return kQueued;
    case Verdict::kRefused:
      report("aria2 refused the download: " + result.detail);
      return kRefusedByAria2;
    case Verdict::kUnusable:
      break;
  }
  report("no aria2 can take the download: " + result.detail);
  return kNoAria2;
}

}  // namespace
}  // namespace quelvor::cidm

// Arguments 2 to 6 and the flag carry nothing for aria2. Texts are code page 936; any may be null.
// Exported, and called, as job/hand_off_function.h declares it.
extern "C" int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(
    const char* audio_address, const char* /*unused_2*/, const char* /*unused_3*/,
    const char* /*unused_4*/, const char* /*unused_5*/, const char* /*unused_6*/,
    const char* save_folder, const char* file_name, const char* user_agent, int /*flag*/) noexcept {
  try {
    return quelvor::cidm::hand_off(audio_address, save_folder, file_name, user_agent);
  } catch (...) {
    return quelvor::cidm::kInternalError;
  }
}
