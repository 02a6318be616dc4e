#include "notifications.h"

#include <libnotify/notify.h>

#include "core/shown_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace quelvor::downloads {
namespace {

constexpr const char* kApplicationName = "Quelvor 下载";

// A failed episode as one download: its file name and aria2 id (none for a journal row), so the
// same episode queued again and failing again is a failure of its own.
std::string failure_key(const Episode& episode) {
  std::string key = episode.file_name;
  key += '\0';
  key += episode.gid;
  return key;
}

// At most `limit` characters of UTF-8 text, with "…" where it was cut.
std::string shortened(std::string_view text, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == limit) return std::string(text.substr(0, i)) + "…";
    ++characters;
  }
  return std::string(text);
}

}  // namespace

std::vector<Notification> notifications(const Queue* previous, const Queue& current) {
  std::vector<Notification> result;
  if (previous == nullptr) return result;
  std::unordered_map<std::string_view, const Book*> before;
  before.reserve(previous->books.size());
  for (const Book& book : previous->books) before.emplace(book.folder, &book);

  // Books of the same name in different folders are told by their folder.
  std::unordered_map<std::string_view, std::size_t> named;
  for (const Book& book : current.books) ++named[book.name];

  for (const Book& book : current.books) {
    const auto found = before.find(book.folder);
    const Book* old = found == before.end() ? nullptr : found->second;
    std::string title = "《" + book.name + "》";
    if (named[book.name] > 1) title += "（" + shown_text(book.folder) + "）";
    if (book.complete() && (old == nullptr || !old->complete())) {
      result.push_back(
          {"下载完成", title + "全部 " + std::to_string(book.episodes_all) + " 集已下载完成"});
    }
    if (book.episodes_failed == 0) continue;
    std::unordered_set<std::string> failed_before;
    if (old != nullptr) {
      for (const Episode& e : old->episodes) {
        if (e.state == EpisodeState::kFailed) failed_before.insert(failure_key(e));
      }
    }
    std::size_t newly_failed = 0;
    const Episode* first = nullptr;
    for (const Episode& e : book.episodes) {
      if (e.state != EpisodeState::kFailed || failed_before.contains(failure_key(e))) continue;
      ++newly_failed;
      if (first == nullptr) first = &e;
    }
    if (first == nullptr) continue;
    std::string body = title + "有 " + std::to_string(newly_failed) + " 集下载失败";
    if (!first->reason.empty()) body += "：" + shortened(first->reason, kNotifiedReasonLength);
    result.push_back({"下载失败", std::move(body)});
  }
  return result;
}

NotificationTracker::NotificationTracker(std::optional<Queue> told) {
  if (told) last_ = Last{std::move(*told), true};
}

Notification summary_of(const std::vector<Notification>& told) {
  std::size_t complete = 0;
  std::size_t failed = 0;
  for (const Notification& n : told) (n.summary == "下载完成" ? complete : failed) += 1;
  std::string body = "自上次打开下载窗口以来：";
  if (complete > 0) body += std::to_string(complete) + " 本书已下载完成";
  if (complete > 0 && failed > 0) body += "，";
  if (failed > 0) body += std::to_string(failed) + " 本书有集下载失败";
  return {failed > 0 ? "下载失败" : "下载完成", body + "。详情见下载窗口。"};
}

std::optional<std::string> NotificationTracker::record_to_keep() {
  if (!last_ || !last_->complete_read) return std::nullopt;
  std::string record = told_record(last_->queue);
  if (record == kept_) return std::nullopt;
  kept_ = record;
  return record;
}

std::string told_record(const Queue& queue) {
  nlohmann::json books = nlohmann::json::array();
  for (const Book& book : queue.books) {
    nlohmann::json failed = nlohmann::json::array();
    for (const Episode& e : book.episodes) {
      if (e.state == EpisodeState::kFailed) failed.push_back({e.file_name, e.gid});
    }
    books.push_back({{"folder", book.folder}, {"complete", book.complete()}, {"failed", failed}});
  }
  // Shown texts may hold U+FFFD but never invalid UTF-8; replace guards the rest.
  return books.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Queue> told_queue(std::string_view record) {
  const nlohmann::json books = nlohmann::json::parse(record, nullptr, false);
  if (!books.is_array()) return std::nullopt;
  Queue queue;
  for (const nlohmann::json& entry : books) {
    if (!entry.is_object()) return std::nullopt;
    const auto folder = entry.find("folder");
    const auto whole = entry.find("complete");
    const auto failed = entry.find("failed");
    if (folder == entry.end() || !folder->is_string() || whole == entry.end() ||
        !whole->is_boolean() || failed == entry.end() || !failed->is_array()) {
      return std::nullopt;
    }
    Book book;
    book.folder = folder->get<std::string>();
    for (const nlohmann::json& pair : *failed) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return std::nullopt;
      }
      Episode episode;
      episode.file_name = pair[0].get<std::string>();
      episode.gid = pair[1].get<std::string>();
      episode.state = EpisodeState::kFailed;
      book.episodes.push_back(std::move(episode));
    }
    // A complete book has no failed episode: one done episode stands for all of them.
    if (whole->get<bool>() && book.episodes.empty()) {
      Episode done;
      done.state = EpisodeState::kDone;
      book.episodes.push_back(std::move(done));
      book.episodes_done = 1;
    }
    book.episodes_all = book.episodes.size();
    queue.books.push_back(std::move(book));
  }
  return queue;
}

namespace {

// What notifications() reads of a queue as the previous one, and told_record writes: per book its
// folder, its failed episodes (file name and aria2 id), and one done episode for a complete book.
// Kept instead of the whole queue, which a thousand episodes make costly to copy at every update.
Queue told_part(const Queue& queue) {
  Queue told;
  told.books.reserve(queue.books.size());
  for (const Book& book : queue.books) {
    Book kept;
    kept.folder = book.folder;
    if (book.complete()) {
      kept.episodes.emplace_back().state = EpisodeState::kDone;
      kept.episodes_done = kept.episodes_all = 1;
    } else {
      for (const Episode& e : book.episodes) {
        if (e.state != EpisodeState::kFailed) continue;
        Episode& failed = kept.episodes.emplace_back();
        failed.file_name = e.file_name;
        failed.gid = e.gid;
        failed.state = EpisodeState::kFailed;
      }
    }
    told.books.push_back(std::move(kept));
  }
  return told;
}

}  // namespace

std::vector<Notification> NotificationTracker::update(const Queue& queue, bool aria2_answered) {
  const bool complete_read = aria2_answered && queue.problems.empty();
  const bool same_reading = last_ && last_->complete_read == complete_read;
  std::vector<Notification> result = notifications(same_reading ? &last_->queue : nullptr, queue);
  // A window started after things happened tells them in one notification, not one per book.
  if (starting_ && result.size() > 1) result = {summary_of(result)};
  starting_ = false;
  last_ = Last{told_part(queue), complete_read};
  return result;
}

namespace {

// The body with the characters that servers reading markup take for it escaped.
std::string escaped_markup(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

// libnotify keeps its state per process and is not thread safe: every use is under this lock.
std::mutex& libnotify_lock() {
  static std::mutex lock;
  return lock;
}

class DesktopNotifier final : public Notifier {
 public:
  bool send(const Notification& notification) override {
    std::lock_guard lock(libnotify_lock());
    // Signals of the service (a notification closed) queue on the default main context, which
    // nothing else runs: let them go before they pile up.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    static const bool initialised = [] {
      // Without a service libnotify warns on standard error at every attempt; where none runs
      // nothing is shown, and nothing said.
      g_log_set_handler(
          "libnotify", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
          [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
      return notify_init(kApplicationName) != FALSE;
    }();
    if (!initialised) return false;
    if (!markup_) {
      // No answer (no service): it is asked again at the next notification.
      GList* caps = notify_get_server_caps();
      if (caps == nullptr) return false;
      markup_ = false;
      for (GList* c = caps; c != nullptr; c = c->next) {
        if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup_ = true;
      }
      g_list_free_full(caps, g_free);
    }
    const std::string body = *markup_ ? escaped_markup(notification.body) : notification.body;
    NotifyNotification* shown =
        notify_notification_new(notification.summary.c_str(), body.c_str(), nullptr);
    if (shown == nullptr) return false;
    GError* error = nullptr;
    const bool sent = notify_notification_show(shown, &error) != FALSE;
    if (error != nullptr) g_error_free(error);
    g_object_unref(shown);
    return sent;
  }

 private:
  std::optional<bool> markup_;  // whether the service reads markup in bodies, once it answered
};

}  // namespace

std::unique_ptr<Notifier> desktop_notifier() {
  return std::make_unique<DesktopNotifier>();
}

}  // namespace quelvor::downloads
