#include "job/download_job.h"

#include <cstddef>
#include <functional>
#include <optional>

#include "job/folder_name.h"
#include "text/markers.h"

namespace quelvor {

namespace {

constexpr const char* kEmptyLinkMessage = "\xC7\xEB\xCA\xE4\xC8\xEB\xC1\xB4\xBD\xD3";  // 请输入链接
constexpr const char* kEmptyLinkTitle = "\xD0\xC5\xCF\xA2\xA3\xBA";                    // 信息：
constexpr const char* kFatalTitle = "\xB4\xED\xCE\xF3";                                // 错误
constexpr const char* kFatalBefore = "\xCE\xDE\xB7\xA8\xB4\xD3 ";                      // 无法从
constexpr const char* kFatalMiddle = " \xB5\xF7\xD3\xC3\xBA\xAF\xCA\xFD ";  // 调用函数
constexpr const char* kFatalAfter =
    "\xA3\xAC\xB3\xCC\xD0\xF2\xBD\xAB\xCD\xCB\xB3\xF6\xA1\xA3";  // ，程序将退出。

// 程序所在文件夹的路径中有 GBK 编码无法表示的字符（显示为“?”）：
constexpr const char* kFolderBefore =
    "\xB3\xCC\xD0\xF2\xCB\xF9\xD4\xDA\xCE\xC4\xBC\xFE\xBC\xD0\xB5\xC4\xC2\xB7\xBE\xB6\xD6\xD0\xD3"
    "\xD0 GBK "
    "\xB1\xE0\xC2\xEB\xCE\xDE\xB7\xA8\xB1\xED\xCA\xBE\xB5\xC4\xD7\xD6\xB7\xFB\xA3\xA8\xCF\xD4\xCA"
    "\xBE\xCE\xAA\xA1\xB0?"
    "\xA1\xB1\xA3\xA9\xA3\xBA\r\n\r\n";
// 书籍要存放在程序所在的文件夹里，存不进这个文件夹。请把程序移到路径只含中文、英文字母和数字的
// 文件夹中，再重新运行。
constexpr const char* kFolderAfter =
    "\r\n\r\n\xCA\xE9\xBC\xAE\xD2\xAA\xB4\xE6\xB7\xC5\xD4\xDA\xB3\xCC\xD0\xF2\xCB\xF9\xD4\xDA\xB5"
    "\xC4\xCE\xC4"
    "\xBC\xFE\xBC\xD0\xC0\xEF\xA3\xAC\xB4\xE6\xB2\xBB\xBD\xF8\xD5\xE2\xB8\xF6\xCE\xC4\xBC\xFE\xBC"
    "\xD0\xA1\xA3"
    "\xC7\xEB\xB0\xD1\xB3\xCC\xD0\xF2\xD2\xC6\xB5\xBD\xC2\xB7\xBE\xB6\xD6\xBB\xBA\xAC\xD6\xD0\xCE"
    "\xC4\xA1\xA2"
    "\xD3\xA2\xCE\xC4\xD7\xD6\xC4\xB8\xBA\xCD\xCA\xFD\xD7\xD6\xB5\xC4\xCE\xC4\xBC\xFE\xBC\xD0\xD6"
    "\xD0\xA3\xAC"
    "\xD4\xD9\xD6\xD8\xD0\xC2\xD4\xCB\xD0\xD0\xA1\xA3";

// 没有读到书：
constexpr const char* kUnreadableBefore = "\xC3\xBB\xD3\xD0\xB6\xC1\xB5\xBD\xCA\xE9\xA3\xBA";
// 地址无法解析：应以 http:// 或 https:// 开头，并带有主机名。
constexpr const char* kBadAddress =
    "\xB5\xD8\xD6\xB7\xCE\xDE\xB7\xA8\xBD\xE2\xCE\xF6\xA3\xBA\xD3\xA6\xD2\xD4 http:// \xBB\xF2 "
    "https:// \xBF\xAA\xCD\xB7\xA3\xAC\xB2\xA2\xB4\xF8\xD3\xD0\xD6\xF7\xBB\xFA\xC3\xFB\xA1\xA3";
// 连接不上网站：网站无法访问、拒绝了连接，或连接超时。
constexpr const char* kNoConnection =
    "\xC1\xAC\xBD\xD3\xB2\xBB\xC9\xCF\xCD\xF8\xD5\xBE\xA3\xBA\xCD\xF8\xD5\xBE\xCE\xDE\xB7\xA8"
    "\xB7\xC3\xCE\xCA\xA1\xA2\xBE\xDC\xBE\xF8\xC1\xCB\xC1\xAC\xBD\xD3\xA3\xAC\xBB\xF2\xC1\xAC"
    "\xBD\xD3\xB3\xAC\xCA\xB1\xA1\xA3";
// 网站没有答复：等待超时，或连接被断开。
constexpr const char* kNoAnswer =
    "\xCD\xF8\xD5\xBE\xC3\xBB\xD3\xD0\xB4\xF0\xB8\xB4\xA3\xBA\xB5\xC8\xB4\xFD\xB3\xAC\xCA\xB1"
    "\xA3\xAC\xBB\xF2\xC1\xAC\xBD\xD3\xB1\xBB\xB6\xCF\xBF\xAA\xA1\xA3";
// 读取页面时连接中断。
constexpr const char* kCutOff =
    "\xB6\xC1\xC8\xA1\xD2\xB3\xC3\xE6\xCA\xB1\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF\xA1\xA3";
// 网站答复：
constexpr const char* kSiteAnswered = "\xCD\xF8\xD5\xBE\xB4\xF0\xB8\xB4\xA3\xBA";
// 这个页面不是书页
constexpr const char* kNotABookPage =
    "\xD5\xE2\xB8\xF6\xD2\xB3\xC3\xE6\xB2\xBB\xCA\xC7\xCA\xE9\xD2\xB3";
// The most of a status text the message quotes: the site chooses its length.
constexpr std::size_t kShownStatusBytes = 80;

constexpr int kTailLength = 40;
constexpr const char* kCaptionSeparator = "    ";
constexpr const char* kAudioLeftMarker = "var datas=(\"";
constexpr const char* kAudioRightMarker = "&";
constexpr int kHandOffFlag = 1;

}  // namespace

namespace {

Text episode_number_text(TextView book_page) {
  const Text tail = text_right(text_before(book_page, EPISODE_LIST_END), kTailLength);
  return text_between(tail, "-", ".");
}

// The first bytes of a text, cut between characters.
TextView leading_characters(TextView text, std::size_t bytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t width = text[at] >= 0x81 && at + 1 < text.size() ? 2 : 1;
    if (at + width > bytes) break;
    at += width;
  }
  return text.substr(0, at);
}

// The three-digit number a status text begins with; 0 when it has none.
int status_number(TextView status) {
  if (status.size() < 3) return 0;
  int number = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (status[i] < '0' || status[i] > '9') return 0;
    number = number * 10 + (status[i] - '0');
  }
  return number;
}

}  // namespace

Text episode_count_text(TextView book_page) {
  return to_text(static_cast<double>(to_int(episode_number_text(book_page))) + 1.0);
}

bool has_episode_count(TextView book_page) {
  return !episode_number_text(book_page).empty();
}

Text unreadable_book_message(TextView address, TextView status) {
  const int number = status_number(status);
  Text reason;
  if (number == 701) {
    reason = kBadAddress;
  } else if (number == 711) {
    reason = kNoConnection;
  } else if (number == 712) {
    reason = kNoAnswer;
  } else if (number == 713) {
    reason = kCutOff;
  } else if (number >= 700 && number <= 799) {
    reason = Text(leading_characters(status, kShownStatusBytes));  // the failure text says it
  } else if (number >= 400) {
    reason = concat_texts(kSiteAnswered, leading_characters(status, kShownStatusBytes));
  } else {
    reason = kNotABookPage;
  }
  return concat_texts(kUnreadableBefore, address, "\r\n\r\n", reason);
}

JobEnd on_start_button_clicked(WindowOperations& window, const PageReader& read_page,
                               HandOff& hand_off, TextView site_origin,
                               BookProgress* book_progress) {
  window.set_start_button_enabled(false);
  if (text_equal(window.read_link_text(), "")) {
    window.show_message_box(kEmptyLinkMessage, kEmptyLinkTitle);
    return JobEnd::kEmptyLink;
  }
  // Every book goes into the program's folder: a path that names another folder, or none, would
  // store it elsewhere without a word.
  const ProgramFolder program_folder = window.program_folder();
  if (!program_folder.exact) {
    window.show_message_box(concat_texts(kFolderBefore, program_folder.path, kFolderAfter),
                            kFatalTitle);
    return JobEnd::kFolderUnusable;
  }

  const std::function<void()> pending_events = [&window] { window.process_pending_events(); };
  const Text book_address = window.read_link_text();
  const PageRead book = read_page(book_address, pending_events);
  if (window.window_closed()) return JobEnd::kWindowClosed;
  const Text& book_page = book.text;
  // The link is read again: an edit made while the book page was read counts.
  const Text book_id = text_between(window.read_link_text(), "books/", ".html");
  const Text title = text_between(book_page, "<title>", ",");
  // A page without a title or an episode count is no book page (or none came): handing over an
  // episode of it would invent a book, stored in the program's own folder.
  if (title.empty() || !has_episode_count(book_page)) {
    window.show_message_box(unreadable_book_message(book_address, book.status), kFatalTitle);
    return JobEnd::kBookUnreadable;
  }
  const Text count_text = episode_count_text(book_page);
  const int episode_count = to_int(count_text);
  // The caption keeps the title as the page gives it; only the folder needs a safe name.
  const Text folder_name = safe_folder_name(title);
  // What every episode shares is put together once.
  const Text address_prefix = concat_texts(site_origin, "/playbook/?", book_id, "-0-");
  const Text save_folder = concat_texts(program_folder.path, "\\", folder_name, "\\");

  // From here every end of the job is told once, the normal one after the last hand-off.
  if (episode_count <= 0) book_progress = nullptr;
  if (book_progress != nullptr) {
    book_progress->book_begun(book_address, title, save_folder, episode_count);
  }
  const auto stopped = [book_progress](JobEnd end) {
    if (book_progress != nullptr) book_progress->book_ended(true);
    return end;
  };

  for (int episode = 1; episode <= episode_count; ++episode) {
    if (window.window_closed()) return stopped(JobEnd::kWindowClosed);
    window.set_caption(concat_texts(title, kCaptionSeparator, to_text(episode), "/", count_text));

    // The episode's number less one, a whole number below 2^31: written as an int it has the
    // digits that writing it as a double gives, without the cost of formatting a double.
    const Text address = concat_texts(address_prefix, to_text(episode - 1), ".html");
    const Text episode_page = read_page(address, pending_events).text;
    if (window.window_closed()) return stopped(JobEnd::kWindowClosed);

    // Markers with nothing between them give an absent address, handed over as a null pointer;
    // missing markers give the empty text.
    const std::optional<Text> audio_address =
        find_between(episode_page, kAudioLeftMarker, kAudioRightMarker);
    const char* audio_pointer = "";
    if (audio_address) audio_pointer = audio_address->empty() ? nullptr : audio_address->c_str();

    const Text file_name = concat_texts(to_text(episode), ".mp3");
    const HandOffArguments arguments{.audio_address = audio_pointer,
                                     .unused_2 = "",
                                     .unused_3 = "",
                                     .unused_4 = "",
                                     .unused_5 = "",
                                     .unused_6 = "",
                                     .save_folder = save_folder.c_str(),
                                     .file_name = file_name.c_str(),
                                     .user_agent = MOBILE_USER_AGENT,
                                     .flag = kHandOffFlag};
    if (!hand_off.send(arguments)) {
      window.show_message_box(concat_texts(kFatalBefore, hand_off.library_name(), kFatalMiddle,
                                           kHandOffFunction, kFatalAfter),
                              kFatalTitle);
      return stopped(JobEnd::kHandOffFailed);
    }
    if (book_progress != nullptr) book_progress->episodes_handed_over(episode);
    window.process_pending_events();
  }

  if (book_progress != nullptr) book_progress->book_ended(false);
  if (window.window_closed()) return JobEnd::kWindowClosed;
  window.request_destroy();
  return JobEnd::kFinished;
}

}  // namespace quelvor
