#include "queue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/shown_text.h"
#include "download_request.h"

namespace quelvor::downloads {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 9> kKeys = {
    "gid",          "status", "totalLength", "completedLength", "downloadSpeed", "errorCode",
    "errorMessage", "dir",    "files"};

// aria2's error codes in words; the message aria2 gives follows them.
constexpr std::array<std::string_view, 33> kErrorWords = {
    "",
    "未知错误",
    "超时",
    "找不到文件（服务器答 404 或类似）",
    "多次找不到文件",
    "速度过慢而中止",
    "网络出错",
    "aria2 退出时未完成",
    "服务器不支持续传",
    "磁盘空间不足",
    "分块大小与续传记录不符",
    "同一个文件正在下载",
    "同一个种子正在下载",
    "文件已存在",
    "无法改名",
    "无法打开已有的文件",
    "无法创建或写入文件",
    "读写文件出错",
    "无法创建文件夹",
    "无法解析主机名",
    "无法读取 Metalink 文档",
    "FTP 命令出错",
    "服务器的 HTTP 答复头有误",
    "重定向过多",
    "HTTP 认证失败",
    "无法读取 bencode 数据",
    "种子文件有误",
    "磁力链接有误",
    "选项有误",
    "服务器暂时无法处理",
    "无法读取 JSON-RPC 请求",
    "",
    "校验和不符",
};

// A download as aria2 reports it, in the model's terms.
struct Aria2Entry {
  std::string gid;
  std::string status;
  std::string dir;
  std::string file_name;
  std::string address;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  std::uint64_t speed = 0;
  std::string error_code;
  std::string error_message;
};

// A string member's text, viewed in place; empty when it is missing or not a string.
std::string_view text_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return {};
  return found->get_ref<const std::string&>();
}

std::string string_member(const json& object, const char* name) {
  return std::string(text_member(object, name));
}

// aria2 writes numbers as decimal strings.
std::uint64_t number_member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) return 0;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (!found->is_string()) return 0;
  const std::string& text = found->get_ref<const std::string&>();
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string_view::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

// The file's name: the last component of its path, else of the address (aria2 knows no path
// before it has a name for the file), else nothing.
std::string entry_file_name(const json& entry) {
  const auto files = entry.find("files");
  if (files == entry.end() || !files->is_array() || files->empty() || !(*files)[0].is_object()) {
    return {};
  }
  const json& file = (*files)[0];
  const std::string_view path = text_member(file, "path");
  if (!path.empty()) return std::string(last_component(path));
  const auto uris = file.find("uris");
  if (uris == file.end() || !uris->is_array() || uris->empty() || !(*uris)[0].is_object()) {
    return {};
  }
  const std::string_view whole = text_member((*uris)[0], "uri");
  const std::string_view uri = whole.substr(0, whole.find_first_of("?#"));
  const std::size_t slash = uri.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(uri.substr(slash + 1));
}

// The first address of the download's first file.
std::string entry_address(const json& entry) {
  const auto files = entry.find("files");
  if (files == entry.end() || !files->is_array() || files->empty() || !(*files)[0].is_object()) {
    return {};
  }
  const auto uris = (*files)[0].find("uris");
  if (uris == (*files)[0].end() || !uris->is_array() || uris->empty() || !(*uris)[0].is_object()) {
    return {};
  }
  return string_member((*uris)[0], "uri");
}

Aria2Entry entry_from(const json& entry) {
  Aria2Entry read;
  read.gid = string_member(entry, "gid");
  read.status = string_member(entry, "status");
  read.dir = string_member(entry, "dir");
  read.file_name = entry_file_name(entry);
  read.address = entry_address(entry);
  read.total = number_member(entry, "totalLength");
  read.done = number_member(entry, "completedLength");
  read.speed = number_member(entry, "downloadSpeed");
  read.error_code = string_member(entry, "errorCode");
  read.error_message = string_member(entry, "errorMessage");
  return read;
}

// The list one call of the batch answered; aria2 wraps each result in an array of one, and gives
// a fault object for a call that failed.
const json* call_result(const json& answer, std::size_t index, std::string_view method,
                        std::vector<std::string>& problems) {
  if (!answer.is_array() || answer.size() <= index) {
    problems.push_back(std::string(method) + ": aria2 的答复里没有这一项");
    return nullptr;
  }
  const json& part = answer[index];
  if (part.is_array() && part.size() == 1 && part[0].is_array()) return &part[0];
  if (part.is_object()) {
    problems.push_back(std::string(method) + " 出错：" +
                       shown_text(string_member(part, "message")));
  } else {
    problems.push_back(std::string(method) + ": aria2 的答复无法读取");
  }
  return nullptr;
}

std::string aria2_reason(const Aria2Entry& entry) {
  if (entry.status == "removed") return "已从 aria2 中移除";
  int code = -1;
  std::from_chars(entry.error_code.data(), entry.error_code.data() + entry.error_code.size(), code);
  const std::string message = entry.error_message.empty() ? std::string("aria2 未说明原因")
                                                          : shown_text(entry.error_message);
  const std::string numbered = "aria2 错误 " + shown_text(entry.error_code) + "：" + message;
  if (code > 0 && static_cast<std::size_t>(code) < kErrorWords.size() &&
      !kErrorWords[static_cast<std::size_t>(code)].empty()) {
    return std::string(kErrorWords[static_cast<std::size_t>(code)]) + "（" + numbered + "）";
  }
  return numbered;
}

EpisodeState aria2_state(std::string_view status) {
  if (status == "active") return EpisodeState::kDownloading;
  if (status == "paused") return EpisodeState::kPaused;
  if (status == "complete") return EpisodeState::kDone;
  if (status == "error" || status == "removed") return EpisodeState::kFailed;
  return EpisodeState::kWaiting;
}

std::string_view kind_words(cidm::FailureKind kind) {
  switch (kind) {
    case cidm::FailureKind::kRefusedArguments:
      return "参数被拒绝，未交给 aria2";
    case cidm::FailureKind::kNoAria2:
      return "没有可用的 aria2";
    case cidm::FailureKind::kRefusedByAria2:
      return "aria2 拒绝了下载";
    case cidm::FailureKind::kManagerFailed:
      return "下载管理器未接受下载";
    case cidm::FailureKind::kInternal:
      return "交接库内部出错";
    case cidm::FailureKind::kWentLocal:
      return "设置指定的 aria2 没有回应，已改交本机自带的 aria2";
  }
  return "未交给 aria2";
}

// The reason of a journal record in words: the kind, then what the library said, in Chinese where
// the library's words are known.
std::string journal_reason(const cidm::FailedHandOff& record) {
  // The episode's page held no audio address: the job handed over an empty one.
  if (record.kind == cidm::FailureKind::kRefusedArguments &&
      record.detail.ends_with("no audio address")) {
    return "这一集的页面里没有音频地址，无法下载";
  }
  return std::string(kind_words(record.kind)) + "：" + shown_text(record.detail);
}

// A book's identity: its folder text and whether it is a normalised one.
using BookKey = std::pair<std::string, bool>;

BookKey book_key(std::string_view folder) {
  std::string problem;
  if (std::optional<std::string> normal =
          cidm::normalised_folder(folder, {}, cidm::PathStyle::kPosix, problem)) {
    return {std::move(*normal), true};
  }
  return {std::string(folder), false};
}

// An episode while the queue is built, with the raw name it is ordered by.
struct Row {
  std::string raw_name;
  Episode episode;
};

std::string book_name(const BookKey& key) {
  if (key.first.empty()) return "（无文件夹）";
  return shown_text(last_component(key.first));
}

void add_totals(Book& book) {
  for (const Episode& episode : book.episodes) {
    if (episode.state == EpisodeState::kDone) ++book.episodes_done;
    if (episode.state == EpisodeState::kFailed) ++book.episodes_failed;
    book.bytes_done += episode.done_bytes;
    book.bytes_all += episode.total_bytes;
    book.speed += episode.speed;
  }
  // A running download whose size the server did not tell leaves the time unknown.
  const bool size_unknown =
      std::any_of(book.episodes.begin(), book.episodes.end(), [](const Episode& episode) {
        return episode.state == EpisodeState::kDownloading && episode.total_bytes == 0;
      });
  if (book.speed > 0 && !size_unknown) {
    const std::uint64_t left =
        book.bytes_all > book.bytes_done ? book.bytes_all - book.bytes_done : 0;
    book.seconds_left = left / book.speed + (left % book.speed != 0 ? 1 : 0);
  }
}

// Natural order as one comparison, negative, zero or positive: runs of digits compare by their
// value ("2.mp3" before "10.mp3"), the rest bytewise; texts equal as numbers ("01" and "1")
// bytewise, so that the order stays strict.
int natural_compare(std::string_view a, std::string_view b) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t a_end = i;
      std::size_t b_end = j;
      while (a_end < a.size() && is_digit(a[a_end])) ++a_end;
      while (b_end < b.size() && is_digit(b[b_end])) ++b_end;
      std::string_view a_run = a.substr(i, a_end - i);
      std::string_view b_run = b.substr(j, b_end - j);
      while (a_run.size() > 1 && a_run.front() == '0') a_run.remove_prefix(1);
      while (b_run.size() > 1 && b_run.front() == '0') b_run.remove_prefix(1);
      if (a_run.size() != b_run.size()) return a_run.size() < b_run.size() ? -1 : 1;
      if (const int order = a_run.compare(b_run); order != 0) return order;
      i = a_end;
      j = b_end;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
    }
    ++i;
    ++j;
  }
  if (i < a.size() || j < b.size()) return j < b.size() ? -1 : 1;
  return a.compare(b);
}

void sort_books(std::vector<Book>& books) {
  std::sort(books.begin(), books.end(), [](const Book& a, const Book& b) {
    const int order = natural_compare(a.folder, b.folder);
    return order != 0 ? order < 0 : a.normalised && !b.normalised;
  });
}

}  // namespace

json status_calls(std::size_t limit) {
  json keys = json::array();
  for (const std::string_view key : kKeys) keys.push_back(key);
  // The ended downloads newest first (offset -1), so that a full list drops the oldest. One more
  // than the limit tells a list that holds more than it from one that holds exactly as many.
  const auto signed_limit = static_cast<std::int64_t>(limit) + 1;
  json calls = json::array({
      {{"methodName", "aria2.tellActive"}, {"params", json::array({keys})}},
      {{"methodName", "aria2.tellWaiting"}, {"params", json::array({0, signed_limit, keys})}},
      {{"methodName", "aria2.tellStopped"}, {"params", json::array({-1, signed_limit, keys})}},
  });
  return json::array({std::move(calls)});
}

std::string_view state_text(EpisodeState state) {
  switch (state) {
    case EpisodeState::kWaiting:
      return "等待";
    case EpisodeState::kDownloading:
      return "下载中";
    case EpisodeState::kPaused:
      return "已暂停";
    case EpisodeState::kDone:
      return "已完成";
    case EpisodeState::kFailed:
      return "失败";
  }
  return "等待";
}

bool Queue::any_failed() const {
  return std::any_of(books.begin(), books.end(),
                     [](const Book& book) { return book.episodes_failed > 0; });
}

Queue queue_from(const json* answer, std::span<const cidm::FailedHandOff> journal,
                 std::size_t limit) {
  Queue queue;
  // Latest first wins: an episode's later download replaces its earlier one in the map.
  std::map<BookKey, std::map<std::string, Row>> books;

  if (answer != nullptr) {
    const json* active = call_result(*answer, 0, "aria2.tellActive", queue.problems);
    const json* waiting = call_result(*answer, 1, "aria2.tellWaiting", queue.problems);
    const json* stopped = call_result(*answer, 2, "aria2.tellStopped", queue.problems);
    queue.lists_full = (waiting != nullptr && waiting->size() > limit) ||
                       (stopped != nullptr && stopped->size() > limit);

    // The rows of each book by aria2's folder text: a book's downloads share it, so each folder
    // is normalised once.
    std::map<std::string, std::map<std::string, Row>*, std::less<>> rows_of_dir;
    const auto add = [&](const json& item) {
      if (!item.is_object()) return;
      Aria2Entry entry = entry_from(item);
      Row row;
      row.raw_name = entry.file_name.empty() ? entry.gid : entry.file_name;
      Episode& episode = row.episode;
      episode.file_name = shown_text(row.raw_name);
      episode.gid = shown_text(entry.gid);
      episode.address = std::move(entry.address);
      episode.raw_file_name = std::move(entry.file_name);
      episode.total_bytes = entry.total;
      episode.done_bytes = entry.done;
      episode.state = aria2_state(entry.status);
      episode.speed = episode.state == EpisodeState::kDownloading ? entry.speed : 0;
      if (episode.state == EpisodeState::kFailed) {
        episode.reason = aria2_reason(entry);
        episode.retry_helps = true;
      }
      auto rows = rows_of_dir.find(entry.dir);
      if (rows == rows_of_dir.end()) {
        rows = rows_of_dir.emplace(entry.dir, &books[book_key(entry.dir)]).first;
      }
      std::string name = row.raw_name;
      rows->second->insert_or_assign(std::move(name), std::move(row));
    };
    // Ended downloads oldest first (they came newest first), then the waiting and the running
    // ones, which are later than any ended one of the same episode.
    if (stopped != nullptr) {
      for (auto it = stopped->rbegin(); it != stopped->rend(); ++it) add(*it);
    }
    for (const json* list : {waiting, active}) {
      if (list == nullptr) continue;
      for (const json& item : *list) add(item);
    }
  }

  for (const cidm::FailedHandOff& record : journal) {
    const BookKey key = book_key(record.folder.text);
    const std::string& name = record.file_name.text;
    if (!cidm::is_failure(record.kind)) {
      // A note on a download that was queued: shown with the episode aria2 holds, and nothing
      // without it.
      if (const auto book = books.find(key); book != books.end()) {
        if (const auto found = book->second.find(name);
            found != book->second.end() && !found->second.episode.hand_off) {
          found->second.episode.note = journal_reason(record);
        }
      }
      continue;
    }
    auto& rows = books[key];
    if (const auto found = rows.find(name);
        found != rows.end() && !found->second.episode.hand_off) {
      continue;  // aria2 holds the episode: it was queued by another hand-off
    }
    Row row;
    row.raw_name = name;
    Episode& episode = row.episode;
    episode.file_name = name.empty() ? std::string("（无文件名）") : shown_text(name);
    episode.state = EpisodeState::kFailed;
    episode.reason = journal_reason(record);
    // Refused arguments stay refused; a shortened record no longer holds the hand-off as it was.
    episode.retry_helps = record.kind != cidm::FailureKind::kRefusedArguments && !record.shortened;
    episode.hand_off = record;
    rows.insert_or_assign(name, std::move(row));
  }

  for (auto& [key, rows] : books) {
    Book book;
    book.folder = key.first;
    book.normalised = key.second;
    book.name = book_name(key);
    std::vector<Row> ordered;
    ordered.reserve(rows.size());
    for (auto& [name, row] : rows) ordered.push_back(std::move(row));
    std::sort(ordered.begin(), ordered.end(), [](const Row& a, const Row& b) {
      const int order = natural_compare(a.raw_name, b.raw_name);
      return order != 0 ? order < 0 : a.episode.gid < b.episode.gid;
    });
    for (Row& row : ordered) book.episodes.push_back(std::move(row.episode));
    add_totals(book);
    book.episodes_all = book.episodes.size();
    queue.books.push_back(std::move(book));
  }
  sort_books(queue.books);
  return queue;
}

bool Book::complete() const {
  if (hand_over == HandOver::kHandingOver || hand_over == HandOver::kStopped) return false;
  return !episodes.empty() && episodes_done == episodes_all && episodes_done == episodes.size();
}

std::size_t Book::episodes_open() const {
  const std::size_t settled = episodes_done + episodes_failed;
  const std::size_t in_aria2 = episodes.size() > settled ? episodes.size() - settled : 0;
  // Episodes not handed over yet are still to come only while the hand-over runs.
  const std::size_t to_come = hand_over == HandOver::kHandingOver && episodes_all > episodes.size()
                                  ? episodes_all - episodes.size()
                                  : 0;
  return in_aria2 + to_come;
}

void add_book_records(Queue& queue, std::span<const cidm::BookRecord> records) {
  bool added = false;
  for (const cidm::BookRecord& record : records) {
    const BookKey key = book_key(record.folder);
    auto book = std::find_if(queue.books.begin(), queue.books.end(), [&key](const Book& b) {
      return b.folder == key.first && b.normalised == key.second;
    });
    const bool running = record.state == cidm::HandOverState::kHandingOver;
    if (book == queue.books.end()) {
      // Nothing of it in the download manager: shown while its first hand-offs are made; a book
      // whose hand-over ended has been cleared from the list.
      if (!running) continue;
      Book& shown = queue.books.emplace_back();
      shown.folder = key.first;
      shown.normalised = key.second;
      shown.name = book_name(key);
      book = queue.books.end() - 1;
      added = true;
    }
    book->hand_over = running                                          ? HandOver::kHandingOver
                      : record.state == cidm::HandOverState::kFinished ? HandOver::kFinished
                                                                       : HandOver::kStopped;
    const auto episodes = static_cast<std::size_t>(record.episodes);
    book->episodes_all = std::max(episodes, book->episodes.size());
    book->handed_over = static_cast<std::size_t>(record.handed_over);
    book->address = shown_text(record.address);
    // The episodes not handed over yet have no size to count on.
    if (running || book->episodes.size() < book->episodes_all) book->seconds_left.reset();
  }
  if (added) sort_books(queue.books);
}

bool natural_less(std::string_view a, std::string_view b) {
  return natural_compare(a, b) < 0;
}

}  // namespace quelvor::downloads
