#include "cli/front_end.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/progress.h"
#include "cli/texts.h"
#include "cli/waiting.h"

namespace quelvor::cli {

namespace {

constexpr std::string_view kPrefix = "quelvor-cli：";
// Between the caption and the page's address on the progress line.
constexpr const char* kAddressSeparator = "  ";

// The window operations of one book's job on a terminal: the link box holds the book's address,
// the caption is shown with the address of each page read, a message box is a message on
// standard error, the program's folder is the one of the command line, and the window is closed
// once a stop signal has come.
class TerminalWindow final : public WindowOperations {
 public:
  TerminalWindow(platform::Terminal& terminal, Progress& progress, TextView address,
                 TextView folder)
      : terminal_(terminal), progress_(progress), address_(address), folder_(folder) {}

  Text read_link_text() override { return address_; }
  void set_start_button_enabled(bool) override {}
  void set_caption(TextView caption) override { caption_ = caption; }
  void request_destroy() override {}
  void show_message_box(TextView text, TextView title) override {
    std::string shown_title = utf8_from_cp936(title);
    // "信息：" ends in its own colon.
    if (!shown_title.ends_with("：") && !shown_title.ends_with(":")) shown_title += "：";
    progress_.message(std::string(kPrefix) + shown_title + utf8_from_cp936(text));
  }
  void process_pending_events() override {}
  ProgramFolder program_folder() override { return {folder_, true}; }
  bool window_closed() override { return !terminal_.stop_signal().empty(); }

  // A page is about to be read: the caption, if the job has set one, and the page's address.
  void reading(TextView address) {
    progress_.show(caption_.empty() ? Text(address)
                                    : concat_texts(caption_, kAddressSeparator, address));
  }

 private:
  platform::Terminal& terminal_;
  Progress& progress_;
  Text address_;
  Text folder_;
  Text caption_;
};

// The exit code so far: the smallest but 0 of those noted.
class ExitCodes {
 public:
  void note(int code) {
    if (code != kExitDone && (code_ == kExitDone || code < code_)) code_ = code;
  }
  int code() const { return code_; }

 private:
  int code_ = kExitDone;
};

void stopped_message(Progress& progress, std::string_view signal) {
  progress.message(std::string(kPrefix) + "收到 " + std::string(signal) +
                   "，已停止：不再读取页面，也不再交出；已交出的集照常下载。");
}

// The line that closes a book: how many of its episodes were handed over, and where they go.
std::string book_line(std::span<const SentEpisode> sent, TextView address) {
  if (sent.empty()) return utf8_from_cp936(address) + "：没有交出任何一集";
  const std::string folder = shown_folder(sent.front().save_folder);
  std::size_t refused = 0;
  for (const SentEpisode& episode : sent) refused += episode.result != 0 ? 1 : 0;
  std::string line = "《" + std::string(folder_name(folder)) + "》：" +
                     std::to_string(sent.size()) + " 集已交给下载管理器";
  if (refused > 0) line += "，其中 " + std::to_string(refused) + " 集未能排队";
  return line + "，文件夹 " + folder;
}

// One message for each episode of the book that the library did not queue, with its result: a
// library may return non-zero without a word of its own.
void refused_messages(Progress& progress, std::span<const SentEpisode> sent, TextView library) {
  for (const SentEpisode& episode : sent) {
    if (episode.result == 0) continue;
    const std::string folder = shown_folder(episode.save_folder);
    const std::string why = episode.no_audio_address ? std::string(kNoAudioAddress) + "；" : "";
    progress.message(std::string(kPrefix) + "《" + std::string(folder_name(folder)) + "》：" +
                     utf8_from_cp936(episode.file_name) + " " + why + "交接库 " +
                     utf8_from_cp936(library) + " 未能排队（结果 " +
                     std::to_string(episode.result) + "），文件夹 " + folder);
  }
}

}  // namespace

std::string_view help_description() {
  return "把有声书网站上一本书的每一集交给下载管理器，与窗口程序 quelvor 按下“开始下载”\n"
         "时做的一样：同样的请求、同样的顺序、同样的交接库（先找程序所在的文件夹里的\n"
         "CIDM.so），但不需要图形界面。\n"
         "在终端上以一行显示进度（书名、第几集、正在读的页面），输出不是终端时每项一行；\n"
         "消息写到标准错误。按 Ctrl-C（SIGINT）或发 SIGTERM，程序在当前这一步之后停止；\n"
         "再按一次立即结束。";
}

std::string_view help_footer() {
  return "退出码：\n"
         "  0  每本书的每一集都已交给下载管理器（--wait：并且都已下载完成）\n"
         "  1  用法有误：未知的选项、没有或空的书页地址、不可用的 --site 或 --folder，\n"
         "     或者下载管理器是 uGet 时用了 --wait（uGet 不告诉下载进度）\n"
         "  2  交接库 CIDM.so 无法载入，或其中没有函数 sendToIdm_xyyx；不再处理后面的书\n"
         "  3  收到 SIGINT 或 SIGTERM，在当前这一步之后停止\n"
         "  4  有的集交接库未能排队\n"
         "  5  --wait：有的集没有下载成功\n"
         "  6  有的书页读不到（网站无法访问、拒绝连接、超时、答复错误状态如 404），或者不是书页；\n"
         "     这本书一集也没有交出\n"
         "1、4、5、6 中有几种同时出现时，取其中最小的。";
}

bool valid_site_origin(std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (!origin.starts_with(kScheme)) return false;
  origin.remove_prefix(kScheme.size());
  const auto host_character = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-';
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t at = 0;
  while (at < origin.size() && host_character(origin[at])) ++at;
  if (at == 0) return false;
  if (at == origin.size()) return true;
  if (origin[at] != ':' || at + 1 == origin.size()) return false;
  for (++at; at < origin.size(); ++at) {
    if (!digit(origin[at])) return false;
  }
  return true;
}

int run_front_end(const platform::CommandLineOptions& options, const FrontEndServices& services) {
  platform::Terminal& terminal = services.terminal;
  Progress progress(terminal);

  // The command line is checked whole before anything is read or handed over.
  Text site(services.default_site);
  if (options.site) {
    const std::string given = terminal.argument_text(*options.site);
    if (!valid_site_origin(given)) {
      progress.message(std::string(kPrefix) + "--site 应为 http://主机 或 http://主机:端口，" +
                       "末尾不带斜杠，不能是 “" + given + "”");
      return kExitUsage;
    }
    site = cp936_from_utf8(given);
  }

  const std::string folder_given = options.folder.value_or(".");
  const std::optional<std::string> folder = terminal.existing_folder(folder_given);
  if (!folder) {
    progress.message(std::string(kPrefix) + "没有这个文件夹：" +
                     terminal.argument_text(folder_given));
    return kExitUsage;
  }
  // File names are taken as UTF-8, as the window program takes its own folder's.
  if (!cp936_holds(*folder)) {
    progress.message(std::string(kPrefix) + "文件夹 " + *folder +
                     " 的路径中有 GBK 编码无法表示的字符，书存不进去；请用 --folder "
                     "另选一个文件夹。");
    return kExitUsage;
  }
  const Text program_folder = cp936_from_utf8(*folder);
  // A wait that cannot see the downloads would end in failures that did not happen.
  if (options.wait && services.unfollowable_manager) {
    if (const std::string why = services.unfollowable_manager(); !why.empty()) {
      progress.message(std::string(kPrefix) + "--wait：" + why);
      return kExitUsage;
    }
  }

  ResultKeepingHandOff hand_off(services.library_file_name, services.bind_hand_off);
  ExitCodes exit_codes;
  for (const std::string& argument : options.addresses) {
    if (const std::string_view signal = terminal.stop_signal(); !signal.empty()) {
      stopped_message(progress, signal);
      return kExitInterrupted;
    }
    const Text address = cp936_from_utf8(terminal.argument_text(argument));
    TerminalWindow window(terminal, progress, address, program_folder);
    const PageReader read_page = [&](TextView page, const std::function<void()>& events) {
      window.reading(page);
      return services.read_page(page, events);
    };
    const std::size_t sent_before = hand_off.sent().size();

    const JobEnd end =
        on_start_button_clicked(window, read_page, hand_off, site, services.book_progress);
    const auto book_sent = std::span(hand_off.sent()).subspan(sent_before);
    refused_messages(progress, book_sent, hand_off.library_name());
    switch (end) {
      case JobEnd::kFinished:
        progress.line(book_line(book_sent, address));
        break;
      case JobEnd::kEmptyLink:
        exit_codes.note(kExitUsage);
        break;
      case JobEnd::kBookUnreadable:
        exit_codes.note(kExitBookUnreadable);
        break;
      case JobEnd::kWindowClosed:
        stopped_message(progress, terminal.stop_signal());
        return kExitInterrupted;
      case JobEnd::kHandOffFailed:
        return kExitLibraryUnusable;
      case JobEnd::kFolderUnusable:
        return kExitUsage;
    }
  }

  for (const SentEpisode& episode : hand_off.sent()) {
    if (episode.result != 0) exit_codes.note(kExitRefused);
  }
  if (options.wait && !hand_off.sent().empty()) {
    switch (wait_for_downloads(hand_off.sent(), services, progress)) {
      case WaitEnd::kAllArrived:
        break;
      case WaitEnd::kNotAllArrived:
        exit_codes.note(kExitNotArrived);
        break;
      case WaitEnd::kInterrupted:
        return kExitInterrupted;
    }
  }
  return exit_codes.code();
}

}  // namespace quelvor::cli
