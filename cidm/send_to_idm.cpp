// The exported hand-off: queues one download in aria2 and returns without waiting for the
// transfer. The aria2 named by QUELVOR_ARIA2_RPC, or else by the settings file, takes it; when
// none is named, the library's own aria2 does (on Windows: the aria2 at its default local
// address). When the named one cannot be used, the hand-off fails, unless the settings allow the
// own aria2 instead ("fallback = local"), which is then noted in the journal.
#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "aria2_rpc.h"
#include "core/shown_text.h"
#include "download_request.h"
#include "job/hand_off_function.h"
#include "own_daemon.h"
#include "settings.h"

#if !defined(_WIN32)
#include <dlfcn.h>

#include "downloads_window.h"
#include "journal.h"
#include "uget.h"
#endif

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
// A named aria2 that could not be used is not asked again for this long: a book of many episodes
// pays its time-out once, and a later retry (the downloads window keeps the library loaded)
// finds it again once it answers.
constexpr std::chrono::seconds kNamedAria2Recheck = 30s;

// One line on standard error; on Windows, where a windowed program has none, also to the debugger.
// The message may quote the site or aria2, and standard error may be the user's terminal.
void report(const std::string& message) {
  const std::string line = "CIDM: " + shown_text(message) + "\n";
  std::fputs(line.c_str(), stderr);
#if defined(_WIN32)
  OutputDebugStringA(line.c_str());
#endif
}

// The hand-off's texts as the program gave them.
struct HandOffTexts {
  const char* address;
  const char* folder;
  const char* file_name;
  const char* user_agent;
};

// A hand-off that was not queued: told on standard error and, on Linux, kept with its texts and
// the reason in the journal of failed hand-offs in the state folder, where the downloads window
// and `--status` find it (`by_manager`: as a failure of the download manager chosen instead of
// aria2). Answers `result`.
int not_queued(int result, const HandOffTexts& texts, const std::string& reason,
               bool by_manager = false) {
  report(reason);
#if !defined(_WIN32)
  const FailureKind kind = by_manager                      ? FailureKind::kManagerFailed
                           : result == kNotQueuedArguments ? FailureKind::kRefusedArguments
                           : result == kNoAria2            ? FailureKind::kNoAria2
                           : result == kRefusedByAria2     ? FailureKind::kRefusedByAria2
                                                           : FailureKind::kInternal;
  const std::string problem =
      journal_failure(kind, texts.address, texts.folder, texts.file_name, texts.user_agent, reason);
  if (!problem.empty()) report("the failure could not be journalled: " + problem);
#else
  static_cast<void>(texts);
  static_cast<void>(by_manager);
#endif
  return result;
}

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// Each problem of the settings once per process, however often they are read again.
void report_settings_problems(const std::vector<std::string>& problems) {
  static std::set<std::string> reported;
  for (const std::string& problem : problems) {
    if (reported.insert(problem).second) report(problem);
  }
}

// QUELVOR_ARIA2_FALLBACK: nothing when unset or empty; a word that is neither "local" nor "none"
// is told and counts as "none".
std::optional<Fallback> fallback_variable() {
  const std::optional<std::string_view> word = variable(kFallbackVariable);
  if (!word || word->empty()) return std::nullopt;
  if (const std::optional<Fallback> fallback = fallback_from_word(*word)) return fallback;
  report_settings_problems(
      {std::string(kFallbackVariable) + " is not local or none; none is used"});
  return Fallback::kNone;
}

// The aria2 named by the environment, else by the settings file (read at every hand-off, so an
// edit counts from the next one).
std::optional<NamedAria2> configured_endpoint() {
  const std::optional<std::string_view> rpc = variable(kRpcVariable);
  const std::optional<std::string_view> secret = variable(kSecretVariable);
#if defined(_WIN32)
  if (!rpc || rpc->empty()) return std::nullopt;
  return NamedAria2{.endpoint = {std::string(*rpc), std::string(secret.value_or(""))},
                    .source = kRpcVariable,
                    .fallback = fallback_variable().value_or(Fallback::kNone)};
#else
  Settings file;
  std::string path;
  if (!rpc) {
    if (std::optional<std::string> found = settings_path()) {
      path = std::move(*found);
      SettingsRead read = settings_from_file(path);
      report_settings_problems(read.problems);
      file = std::move(read.settings);
    }
  }
  return named_aria2(rpc, secret, file, path, fallback_variable());
#endif
}

#if !defined(_WIN32)
// Whether the settings file names uGet as the download manager (read at every hand-off).
bool uget_chosen() {
  const std::optional<std::string> path = settings_path();
  if (!path) return false;
  SettingsRead read = settings_from_file(*path);
  report_settings_problems(read.problems);
  return read.settings.manager == Manager::kUget;
}

// Hands the download to uGet: result 2 when uget-gtk cannot be run, 3 when it fails.
int hand_to_uget(const HandOffTexts& texts, const Download& download) {
  const UgetResult result = hand_to_uget(download);
  switch (result.outcome) {
    case UgetResult::Outcome::kQueued:
      return kQueued;
    case UgetResult::Outcome::kUnavailable:
      return not_queued(kNoAria2, texts, "uGet cannot take the download: " + result.detail, true);
    case UgetResult::Outcome::kFailed:
      break;
  }
  return not_queued(kRefusedByAria2, texts, "uGet did not take the download: " + result.detail,
                    true);
}
#endif

// The program's current folder in UTF-8; empty when it cannot be known.
std::string current_folder() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return {};
  const std::u8string text = folder.u8string();
  return std::string(text.begin(), text.end());
}

// What a hand-off came to: its result and, when it was queued in the local aria2 because the
// named one could not be used, the note that says so.
struct HandOffOutcome {
  HandOffOutcome(int result_of_hand_off, std::string note_of_hand_off = {})
      : result(result_of_hand_off), note(std::move(note_of_hand_off)) {}
  int result;
  std::string note;
};

// A named aria2 that could not be used, why, and until when it is not asked again.
struct UnusableAria2 {
  NamedAria2 named;
  std::string reason;
  std::chrono::steady_clock::time_point recheck_at;
};

HandOffOutcome hand_off(const HandOffTexts& texts) {
  const PreparedDownload prepared = prepare_download(texts.address, texts.folder, texts.file_name,
                                                     texts.user_agent, current_folder());
  if (!prepared.download) {
    return {not_queued(kNotQueuedArguments, texts, "download not queued: " + prepared.problem)};
  }
  const Download& download = *prepared.download;
#if !defined(_WIN32)
  if (uget_chosen()) {
    static std::mutex one_uget_at_a_time;
    const std::lock_guard lock(one_uget_at_a_time);
    return {hand_to_uget(texts, download)};
  }
#endif

  // One hand-off at a time; a named aria2 that could not be used is not asked again for a while
  // (while the settings stay the same): the later hand-offs meet the same reason at once.
  static std::mutex one_at_a_time;
  static std::optional<UnusableAria2> unusable;
  const std::lock_guard lock(one_at_a_time);
  const Deadline deadline(kHandOffBudget);

  // Why the named aria2 was not used; empty when none is named.
  std::string named_problem;
  if (const std::optional<NamedAria2> configured = configured_endpoint()) {
    if (unusable && unusable->named == *configured &&
        std::chrono::steady_clock::now() < unusable->recheck_at) {
      named_problem = unusable->reason;
    } else {
      const RpcResult result =
          add_uri(configured->endpoint, download, kConfiguredTimeouts, deadline);
      if (result.verdict == Verdict::kAccepted) {
        unusable.reset();
        return {kQueued};
      }
      if (result.verdict == Verdict::kRefused) {
        unusable.reset();
        return {not_queued(
            kRefusedByAria2, texts,
            "the aria2 of " + configured->source + " refused the download: " + result.detail)};
      }
      named_problem =
          "the aria2 of " + configured->source + " cannot be used (" + result.detail + ")";
      unusable = UnusableAria2{*configured, named_problem,
                               std::chrono::steady_clock::now() + kNamedAria2Recheck};
      if (configured->fallback == Fallback::kLocal) {
        report(named_problem + "; the downloads go to the local aria2 instead");
      }
    }
    if (configured->fallback == Fallback::kNone) {
      return {not_queued(kNoAria2, texts,
                         "no aria2 can take the download: " + named_problem +
                             "; no other aria2 is tried (fallback: none)")};
    }
  }

  const RpcResult result = queue_in_own_daemon(download, deadline);
  switch (result.verdict) {
    case Verdict::kAccepted:
      if (named_problem.empty()) return {kQueued};
      return {kQueued, named_problem + "; queued in the local aria2"};
    case Verdict::kRefused:
      return {not_queued(kRefusedByAria2, texts, "aria2 refused the download: " + result.detail)};
    case Verdict::kUnusable:
      break;
  }
  const std::string named_part = named_problem.empty() ? "" : named_problem + "; the local aria2: ";
  return {
      not_queued(kNoAria2, texts, "no aria2 can take the download: " + named_part + result.detail)};
}

#if !defined(_WIN32)
// A queued episode's older failures are no failures any more: without this they would show
// again once the download manager no longer lists the download (after "clear finished").
void forget_older_failures(const HandOffTexts& texts) {
  const std::optional<std::string> folder = state_folder();
  if (!folder) return;
  const std::string problem = remove_episode_from_journal(
      *folder, failed_hand_off(FailureKind::kInternal, texts.address, texts.folder, texts.file_name,
                               texts.user_agent, "", 0));
  if (!problem.empty()) report("older failures of the episode stay journalled: " + problem);
}

// The note of a hand-off queued in the local aria2 instead of the named one, for the window and
// `--status`; written after the older records of the episode went.
void journal_note(const HandOffTexts& texts, const std::string& note) {
  const std::string problem = journal_failure(FailureKind::kWentLocal, texts.address, texts.folder,
                                              texts.file_name, texts.user_agent, note);
  if (!problem.empty()) report("the hand-off to the local aria2 could not be noted: " + problem);
}

// After a hand-off, queued or journalled as failed, the downloads window shows it: started when
// there is a display, the settings want it and it does not show already. A download uGet took is
// in uGet's own window.
void offer_downloads_window(int result) {
  Settings settings;
  if (const std::optional<std::string> path = settings_path()) {
    settings = settings_from_file(*path).settings;
  }
  const char* display = std::getenv("DISPLAY");
  const WindowWish wish{
      .display = display != nullptr && display[0] != '\0',
      .settings_allow = settings.open_window,
      .queued_elsewhere = result == kQueued && settings.manager == Manager::kUget,
  };
  // The library's own file, to find the window program beside it.
  static const char anchor = 0;
  Dl_info info{};
  const bool known = ::dladdr(&anchor, &info) != 0 && info.dli_fname != nullptr;
  start_downloads_window(wish, known ? info.dli_fname : "");
}
#endif

}  // namespace
}  // namespace quelvor::cidm

// Arguments 2 to 6 and the flag carry nothing for aria2. Texts are code page 936; any may be null.
// Exported, and called, as job/hand_off_function.h declares it.
extern "C" int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(
    const char* audio_address, const char* /*unused_2*/, const char* /*unused_3*/,
    const char* /*unused_4*/, const char* /*unused_5*/, const char* /*unused_6*/,
    const char* save_folder, const char* file_name, const char* user_agent, int /*flag*/) noexcept {
  const quelvor::cidm::HandOffTexts texts{audio_address, save_folder, file_name, user_agent};
  try {
    const quelvor::cidm::HandOffOutcome outcome = quelvor::cidm::hand_off(texts);
    const int result = outcome.result;
#if !defined(_WIN32)
    try {
      if (result == quelvor::cidm::kQueued) quelvor::cidm::forget_older_failures(texts);
    } catch (...) {
      // The hand-off's result stands whether the journal changes or not.
    }
    try {
      if (!outcome.note.empty()) quelvor::cidm::journal_note(texts, outcome.note);
      quelvor::cidm::offer_downloads_window(result);
    } catch (...) {
      // The hand-off's result stands whether the window starts or not.
    }
#else
    if (!outcome.note.empty()) quelvor::cidm::report(outcome.note);
#endif
    return result;
  } catch (...) {
    try {
      return quelvor::cidm::not_queued(quelvor::cidm::kInternalError, texts,
                                       "an unexpected failure inside the library");
    } catch (...) {
      return quelvor::cidm::kInternalError;
    }
  }
}
