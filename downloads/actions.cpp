#include "actions.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "aria2_rpc.h"
#include "core/shown_text.h"
#include "detached_process.h"
#include "job/hand_off_function.h"
#include "journal.h"
#include "own_daemon.h"

namespace quelvor::downloads {
namespace {

using nlohmann::json;

// The flag the program hands every episode over with.
constexpr int kHandOffFlag = 1;

// The hand-off function's results.
constexpr int kQueued = 0;

std::string_view hand_off_result_words(int result) {
  switch (result) {
    case 1:
      return "参数被拒绝";
    case 2:
      return "没有能接受下载的 aria2";
    case 3:
      return "aria2 或下载管理器拒绝了下载";
    case 4:
      return "交接库内部出错";
    default:
      return "交接库答复了未知的结果";
  }
}

// The call's failure in words; empty when aria2 did what was asked.
std::string failure_of(const Aria2Status& status) {
  switch (status.contact.contact) {
    case Contact::kAnswered:
      return {};
    case Contact::kNoneRunning:
      return "没有正在运行的 aria2（" + status.contact.problem + "）";
    case Contact::kFailed:
      return status.contact.problem;
  }
  return {};
}

std::string simple_call(const char* method, json params) {
  return failure_of(call_aria2(method, params));
}

// The user agent the download was queued with (empty when aria2 names none); nothing, with why in
// `problem`, when aria2 does not give the download's options, as when it no longer holds the
// download (retried or cleared since the list was read).
std::optional<std::string> user_agent_of(const std::string& gid, std::string& problem) {
  const Aria2Status options = call_aria2("aria2.getOption", json::array({gid}));
  if (options.contact.contact == Contact::kNoneRunning) {
    problem = failure_of(options);
    return std::nullopt;
  }
  if (options.contact.contact != Contact::kAnswered || !options.answer.is_object()) {
    problem = "无法读取这个下载在 aria2 里的设置，未重新加入：" +
              (options.contact.contact == Contact::kFailed ? options.contact.problem
                                                           : std::string("答复无法读取"));
    return std::nullopt;
  }
  const auto found = options.answer.find("user-agent");
  return found != options.answer.end() && found->is_string() ? found->get<std::string>()
                                                             : std::string();
}

std::string retry_in_aria2(const RetryItem& item) {
  const Episode& episode = item.episode;
  // Without its options the download would go again without the user agent it had.
  std::string problem;
  std::optional<std::string> user_agent = user_agent_of(episode.gid, problem);
  if (!user_agent) return problem;
  const cidm::Download download{.address = episode.address,
                                .folder = item.folder,
                                .file_name = episode.raw_file_name,
                                .user_agent = std::move(*user_agent)};
  // The same options as the library queues with; the token is added by the call.
  json request = cidm::add_uri_request("", download);
  const std::string added = failure_of(call_aria2("aria2.addUri", request["params"]));
  if (!added.empty()) return added;
  return simple_call("aria2.removeDownloadResult", json::array({episode.gid}));
}

// The record's text as the library received it: its bytes when the journal kept them, else the
// text back in code page 936.
std::optional<std::string> code_page_text(const cidm::JournalText& text) {
  if (text.original) return *text.original;
  if (text.text.empty()) return std::string();
  UErrorCode error = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(text.text.size());
  const int32_t needed =
      ucnv_convert("windows-936-2000", "UTF-8", nullptr, 0, text.text.data(), length, &error);
  if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) return std::nullopt;
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  error = U_ZERO_ERROR;
  ucnv_convert("windows-936-2000", "UTF-8", out.data(), needed + 1, text.text.data(), length,
               &error);
  if (U_FAILURE(error)) return std::nullopt;
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

const char* argument(const std::string& text) {
  return text.empty() ? nullptr : text.c_str();
}

std::string retry_hand_off(const cidm::FailedHandOff& record, const std::string& library) {
  const std::optional<std::string> address = code_page_text(record.address);
  const std::optional<std::string> folder = code_page_text(record.folder);
  const std::optional<std::string> file_name = code_page_text(record.file_name);
  const std::optional<std::string> user_agent = code_page_text(record.user_agent);
  if (!address || !folder || !file_name || !user_agent) return "记录的文字无法转换";
  // Loaded once and kept: the library may keep threads or state of its own.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return "无法载入 " + shown_text(library);
  void* symbol = dlsym(handle, kHandOffFunction);
  if (symbol == nullptr) return shown_text(library) + " 没有交接函数";
  const auto hand_off = reinterpret_cast<HandOffFunction>(symbol);
  const int result =
      hand_off(argument(*address), nullptr, nullptr, nullptr, nullptr, nullptr, argument(*folder),
               argument(*file_name), argument(*user_agent), kHandOffFlag);
  // The library journals a hand-off it does not queue: the new record tells the reason.
  if (result != kQueued) {
    return "重试失败：" + std::string(hand_off_result_words(result)) + "（见新的失败记录）";
  }
  // Queued: the library has removed the episode's older records itself (they would show it as
  // failed again once aria2 no longer holds its download), before any note it kept of this
  // hand-off, which must stay.
  return {};
}

}  // namespace

std::string pause_all() {
  return simple_call("aria2.pauseAll", json::array());
}

std::string resume_all() {
  return simple_call("aria2.unpauseAll", json::array());
}

std::string clear_finished(const std::vector<std::string>& gids) {
  // An id aria2 refuses (one it no longer holds) keeps none of the others from going; without an
  // aria2 to ask, nothing more is tried. The first problem is told.
  std::string problem;
  for (const std::string& gid : gids) {
    const Aria2Status removed = call_aria2("aria2.removeDownloadResult", json::array({gid}));
    if (removed.contact.contact == Contact::kAnswered) continue;
    if (problem.empty()) problem = failure_of(removed);
    if (removed.contact.contact == Contact::kNoneRunning) break;
  }
  return problem;
}

std::string retry(const std::vector<RetryItem>& items, const std::string& library) {
  std::string problems;
  for (const RetryItem& item : items) {
    const std::string failed = item.episode.hand_off
                                   ? retry_hand_off(*item.episode.hand_off, library)
                                   : retry_in_aria2(item);
    if (!failed.empty()) {
      if (!problems.empty()) problems += "；";
      problems += item.episode.file_name + "：" + failed;
    }
  }
  return problems;
}

std::string open_folder(const std::string& folder) {
  const std::optional<std::string> program = cidm::find_program("xdg-open");
  if (!program) return "找不到 xdg-open";
  if (!cidm::start_detached({*program, folder})) return "无法启动 xdg-open";
  return {};
}

std::string library_beside_program() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return "CIDM.so";
  path.resize(static_cast<std::size_t>(length));
  return path.substr(0, path.rfind('/') + 1) + "CIDM.so";
}

}  // namespace quelvor::downloads
