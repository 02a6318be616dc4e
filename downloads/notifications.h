// Desktop notifications of the downloads: what to tell the user when the queue changes, as a pure
// function of the previous and the new queue, and a small sender over the desktop's notification
// service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queue.h"

namespace quelvor::downloads {

struct Notification {
  std::string summary;  // "下载完成" or "下载失败"
  std::string body;     // plain text (the sender escapes it for servers that read markup)
  bool operator==(const Notification&) const = default;
};

// How long the first failure's reason may be in a notification, in characters.
inline constexpr std::size_t kNotifiedReasonLength = 60;

// What changed from `previous` (none: the window has just started, and what it shows the user
// sees) to `current`, in the order of the books:
// - a book that became complete (Book::complete, and it was not so before, or was not there): one
//   "下载完成" naming the book (and its folder, when another book has the same name) and its
//   episode count;
// - a book with newly failed episodes (failed now, and no failed episode of the same file name
//   and aria2 id before, so one queued again and failing again counts again): one "下载失败" per
//   book, naming it, how many failed in this update and the first one's reason, shortened.
// Books are matched by folder. Nothing at start.
std::vector<Notification> notifications(const Queue* previous, const Queue& current);

// Follows the window's updates: the notifications of each new queue against the last one read
// in the same way. An update that reads aria2 differently (it answered or not, or its answer had
// problems) shows different books without anything having happened to them, so it starts over
// as at start.
//
// A window started later goes on from what the one before it told: `told` is the queue of the
// last whole reading as record_to_keep() gave it (an empty queue when no window has told anything
// yet, so that what it finds is told once); without it, nothing is told at start.
class NotificationTracker {
 public:
  explicit NotificationTracker(std::optional<Queue> told = std::nullopt);
  std::vector<Notification> update(const Queue& queue, bool aria2_answered);
  // After an update that read aria2 whole and changed what has been told: the record to keep
  // for the next window (told_record of that queue); nothing otherwise.
  std::optional<std::string> record_to_keep();

 private:
  struct Last {
    Queue queue;
    bool complete_read = false;
  };
  std::optional<Last> last_;
  std::string kept_;
  bool starting_ = true;  // no update yet
};

// What several notifications tell, in one: how many books completed and how many have failed
// episodes.
Notification summary_of(const std::vector<Notification>& told);

// What notifications() needs of a queue, as a line of JSON: per book its folder, whether it is
// complete, and its failed episodes' file names and aria2 ids.
std::string told_record(const Queue& queue);
// The queue such a record stands for (with those episodes only); nothing when it is not one.
std::optional<Queue> told_queue(std::string_view record);

// Shows notifications on the desktop.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether the notification was shown; false, silently, where no service runs. Blocks up to the
  // session bus's call timeout, so never called on the window's thread.
  virtual bool send(const Notification& notification) = 0;
};

// The desktop's notification service on the session bus, initialised on the first send.
std::unique_ptr<Notifier> desktop_notifier();

}  // namespace quelvor::downloads
