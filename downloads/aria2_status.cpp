/*
 * Runs calls against aria2 and reads its status and journal. Each call first tries the aria2 named
 * by the environment variable or the settings file, then falls back to the program's own aria2
 * only when the named one is unusable. A refused call counts as contact and ends the search. Both
 * tries share one deadline. Problems reading settings, and why the named aria2 was passed over,
 * are collected in the contact's notes.
 */
#include "aria2_status.h"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "aria2_rpc.h"
#include "core/shown_text.h"
#include "own_daemon.h"
#include "settings.h"

namespace quelvor::downloads {
namespace {

using namespace std::chrono_literals;

// Both tries together; each is cut to what is left.
constexpr std::chrono::milliseconds kBudget = 10s;
// Used for the named aria2 only; the own daemon's call is bounded by the shared deadline alone.
constexpr cidm::Timeouts kNamedTimeouts{2000ms, 5000ms};
// The status is read as one batched call holding every call from status_calls.
constexpr char kBatch[] = "system.multicall";

// Tells an unset variable (nothing) from a set one, whose value is passed on as it is, even when
// empty.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::string named_words(const cidm::NamedAria2& named) {
  if (named.source == cidm::kRpcVariable) {
    return std::string(cidm::kRpcVariable) + " 指定的 aria2";
  }
  return "设置文件 " + shown_text(named.source) + " 指定的 aria2";
}

// Settles the contact from one call's outcome, taking its result (a status answer holds
// thousands of values: it is moved, not copied); false when the aria2 could not be used at all.
bool settle(cidm::RpcAnswer& answer, Aria2Status& status) {
  // kRefused returns true: the named aria2 was reached, so its error is reported instead of trying
  // the program's own aria2.
  switch (answer.outcome.verdict) {
    case cidm::Verdict::kAccepted:
      status.contact.contact = Contact::kAnswered;
      status.answer = std::move(answer.result);
      return true;
    case cidm::Verdict::kRefused:
      status.contact.contact = Contact::kFailed;
      status.contact.problem = "aria2 答复了错误：" + shown_text(answer.outcome.detail);
      return true;
    case cidm::Verdict::kUnusable:
      break;
  }
  return false;
}

}  // namespace

// The answer is capped at kStatusAnswerBytes.
Aria2Status read_aria2_status(std::size_t limit) {
  return call_aria2(kBatch, status_calls(limit), kStatusAnswerBytes);
}

std::optional<std::string> resume_saved_queue() {
  const cidm::RpcResult result = cidm::resume_saved_queue(cidm::Deadline(kBudget));
  // Accepted and refused both count as success here; only an unusable aria2 yields words.
  if (result.verdict != cidm::Verdict::kUnusable) return std::nullopt;
  return "程序自带的 aria2 保存的下载队列未能恢复：" + shown_text(result.detail);
}

Aria2Status call_aria2(const std::string& method, const nlohmann::json& params,
                       std::size_t max_answer_bytes) {
  Aria2Status status;
  // One budget covers both tries: if the named aria2 uses 7 s, the own daemon gets the remaining 3
  // s.
  const cidm::Deadline deadline(kBudget);

  const std::optional<std::string_view> rpc = variable(cidm::kRpcVariable);
  cidm::Settings file;
  std::string path;
  // The settings file is read only when the variable is unset, so the variable takes precedence
  // over the file.
  if (!rpc) {
    if (std::optional<std::string> found = cidm::settings_path()) {
      path = std::move(*found);
      cidm::SettingsRead read = cidm::settings_from_file(path);
      for (const std::string& problem : read.problems) {
        status.contact.notes.push_back(shown_text(problem));
      }
      file = std::move(read.settings);
    }
  }
  if (const std::optional<cidm::NamedAria2> named =
          cidm::named_aria2(rpc, variable(cidm::kSecretVariable), file, path)) {
    status.contact.which = named_words(*named);
    cidm::RpcAnswer answer = cidm::call_method(named->endpoint, method, params, kNamedTimeouts,
                                               deadline, max_answer_bytes);
    if (settle(answer, status)) return status;
    // The library then queues in its own aria2: that one is shown instead.
    status.contact.notes.push_back(status.contact.which + " 无法使用（" +
                                   shown_text(answer.outcome.detail) + "），改看程序自带的 aria2");
  }

  status.contact.which = "程序自带的 aria2";
  cidm::RpcAnswer answer = cidm::call_own_daemon(method, params, deadline, max_answer_bytes);
  if (settle(answer, status)) return status;
  // Reached only when the own daemon is unusable too. The problem holds that call's detail; the
  // named aria2's failure is already in the notes.
  status.contact.contact = Contact::kNoneRunning;
  status.contact.problem = shown_text(answer.outcome.detail);
  return status;
}

JournalRead read_journal_in_state_folder() {
  JournalRead read;
  if (const std::optional<std::string> folder = cidm::state_folder()) {
    read.contents = cidm::read_journal(*folder);
    // Journal and book-record problems are kept apart, so one failing read does not hide the
    // other.
    read.state.problem = read.contents.problem;
    read.state.malformed = read.contents.malformed;
    cidm::BookRecords records = cidm::read_book_records(*folder);
    read.books = std::move(records.books);
    read.state.records_problem = std::move(records.problem);
  } else {
    // Contents and books stay empty here.
    read.state.problem = "no state folder (no home folder)";
  }
  return read;
}

}  // namespace quelvor::downloads
