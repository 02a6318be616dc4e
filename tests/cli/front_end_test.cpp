#include "cli/front_end.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/texts.h"
#include "job/download_job.h"

namespace quelvor::cli {
namespace {

using platform::DownloadStatus;
using platform::EpisodeProgress;
using platform::EpisodeStatus;
using platform::OutputStream;
using platform::WatchedEpisode;

constexpr const char* kSite = "http://site.test";
constexpr const char* kBook = "http://site.test/books/896.html";
constexpr const char* kOtherBook = "http://site.test/books/897.html";
constexpr const char* kFolder = "/home/reader/books";
constexpr const char* kTitle = "\xC7\xE0\xC9\xBD";       // 青山
constexpr const char* kOtherTitle = "\xC4\xB3\xCA\xE9";  // 某书

// Everything the front end asks of the site, the library and the download manager, in order.
using Log = std::vector<std::string>;

class FakeTerminal final : public platform::Terminal {
 public:
  bool is_terminal(OutputStream stream) override {
    return stream == OutputStream::kOutput && terminal;
  }
  int columns() override { return width; }
  void write(OutputStream stream, std::string_view utf8) override {
    (stream == OutputStream::kOutput ? out : err) += utf8;
  }
  std::string argument_text(std::string_view argument) override { return std::string(argument); }
  std::string_view stop_signal() override { return signal; }
  void pause(int) override {
    ++pauses;
    if (on_pause) on_pause();
  }
  std::optional<std::string> existing_folder(std::string_view path) override {
    const auto found = folders.find(std::string(path));
    if (found == folders.end()) return std::nullopt;
    return found->second;
  }

  bool terminal = false;
  int width = 0;
  std::string out;
  std::string err;
  std::string signal;
  int pauses = 0;
  std::function<void()> on_pause;
  // Each path the command line may give, and the folder it names.
  std::map<std::string, std::string> folders = {{".", kFolder}};
};

// A book page whose episode list ends in the link to episode index `last`: `last` + 1 episodes.
std::string book_page(const std::string& title, int last) {
  std::string tail = "-" + std::to_string(last) + ".html\">";
  tail += std::string(40 - tail.size() - 4, ' ') + "last";
  return "<html><head><title>" + title + ",site</title></head><ul><li><a href=\"x" + tail +
         EPISODE_LIST_END + "</html>";
}

std::string player_page(const std::string& audio) {
  return "<script>var datas=(\"" + audio + "&t=1\")</script>";
}

// The site, the hand-off library and the download manager as the front end meets them.
struct World {
  Log log;
  FakeTerminal terminal;
  std::map<std::string, std::string> pages;
  // Called with each line as it is logged, while the page is read or the hand-off made.
  std::function<void(const std::string&)> on_log;
  bool library_found = true;
  // The library's result for a file name; 0 (queued) for the others.
  std::map<std::string, int> results;
  std::function<void(const HandOffArguments&)> check_hand_off;
  // The download manager's answers, one a call; the last one is repeated.
  std::vector<DownloadStatus> statuses;
  std::vector<std::vector<WatchedEpisode>> asked;
  // Why the download manager cannot be followed; empty: it can.
  std::string unfollowable;

  void note(std::string line) {
    log.push_back(std::move(line));
    if (on_log) on_log(log.back());
  }

  World() {
    add_book(kBook, kTitle, 2, "896");
    add_book(kOtherBook, kOtherTitle, 1, "897");
  }

  void add_book(const std::string& address, const std::string& title, int episodes,
                const std::string& id) {
    pages[address] = book_page(title, episodes - 1);
    for (int n = 0; n < episodes; ++n) {
      pages[std::string(kSite) + "/playbook/?" + id + "-0-" + std::to_string(n) + ".html"] =
          player_page("http://cdn.test/" + id + "/" + std::to_string(n) + ".mp3");
    }
  }

  int run(platform::CommandLineOptions options) {
    const FrontEndServices services{
        .terminal = terminal,
        .read_page =
            [this](TextView address, const std::function<void()>&) {
              const std::string page(address.bytes());
              note("read " + page);
              const auto found = pages.find(page);
              if (found == pages.end()) return PageRead{Text(), "404 Not Found"};
              return PageRead{Text::up_to_zero(found->second), "200 OK"};
            },
        .library_file_name = "CIDM.so",
        .bind_hand_off = [this]() -> SendFunction {
          note("bind");
          if (!library_found) return {};
          return [this](const HandOffArguments& a) {
            note(std::string("hand off ") + a.audio_address + " | " + a.save_folder + " | " +
                 a.file_name);
            if (check_hand_off) check_hand_off(a);
            const auto found = results.find(a.file_name);
            return found == results.end() ? 0 : found->second;
          };
        },
        .read_status =
            [this](std::span<const WatchedEpisode> episodes) {
              note("status");
              asked.emplace_back(episodes.begin(), episodes.end());
              // A wait that would never end fails here instead.
              if (asked.size() > 20) {
                ADD_FAILURE() << "the status is read without end";
                return DownloadStatus{false, "no end", {}};
              }
              const std::size_t at = std::min(asked.size(), statuses.size()) - 1;
              return statuses.at(at);
            },
        .status_interval_ms = 1,
        .unfollowable_manager = [this] { return unfollowable; },
        .default_site = kSite};
    return run_front_end(options, services);
  }
};

platform::CommandLineOptions books(std::vector<std::string> addresses) {
  platform::CommandLineOptions options;
  options.addresses = std::move(addresses);
  return options;
}

std::string hand_off_line(const std::string& id, int n, const std::string& title) {
  return "hand off http://cdn.test/" + id + "/" + std::to_string(n) + ".mp3 | " + kFolder + "\\" +
         title + "\\ | " + std::to_string(n + 1) + ".mp3";
}

std::string episode_page(const std::string& id, int n) {
  return std::string(kSite) + "/playbook/?" + id + "-0-" + std::to_string(n) + ".html";
}

TEST(FrontEnd, RunsTheJobForEachBookInTurnWithPlainLinesOffATerminal) {
  World world;
  EXPECT_EQ(world.run(books({kBook, kOtherBook})), kExitDone);

  const Log want = {
      std::string("read ") + kBook,
      "read " + episode_page("896", 0),
      "bind",
      hand_off_line("896", 0, kTitle),
      "read " + episode_page("896", 1),
      hand_off_line("896", 1, kTitle),
      std::string("read ") + kOtherBook,
      "read " + episode_page("897", 0),
      hand_off_line("897", 0, kOtherTitle),
  };
  EXPECT_EQ(world.log, want);
  // The window's captions, each with the address of the page read under it.
  EXPECT_EQ(world.terminal.out,
            "http://site.test/books/896.html\n"
            "青山    1/2  http://site.test/playbook/?896-0-0.html\n"
            "青山    2/2  http://site.test/playbook/?896-0-1.html\n"
            "《青山》：2 集已交给下载管理器，文件夹 /home/reader/books/青山\n"
            "http://site.test/books/897.html\n"
            "某书    1/1  http://site.test/playbook/?897-0-0.html\n"
            "《某书》：1 集已交给下载管理器，文件夹 /home/reader/books/某书\n");
  EXPECT_EQ(world.terminal.err, "");
}

TEST(FrontEnd, OnATerminalRewritesOneLineFittedToItsWidth) {
  World world;
  world.terminal.terminal = true;
  world.terminal.width = 20;
  EXPECT_EQ(world.run(books({kBook})), kExitDone);
  // 19 columns at most; 青山 takes four.
  EXPECT_EQ(world.terminal.out,
            "\rhttp://site.test/bo\x1b[K"
            "\r青山    1/2  http:/\x1b[K"
            "\r青山    2/2  http:/\x1b[K"
            "\r\x1b[K《青山》：2 集已交给下载管理器，文件夹 /home/reader/books/青山\n");

  // A message ends the line shown first, so that it stays above the message.
  World missing;
  missing.terminal.terminal = true;
  missing.library_found = false;
  EXPECT_EQ(missing.run(books({kBook})), kExitLibraryUnusable);
  EXPECT_TRUE(
      missing.terminal.out.ends_with("1/2  http://site.test/playbook/?896-0-0.html\x1b[K\n"))
      << missing.terminal.out;
}

// A title that would set the terminal's title, clear its screen, write its clipboard and make it
// answer on standard input reaches the terminal as plain characters, on a terminal and through a
// pipe alike; the line's own sequences stay.
TEST(FrontEnd, ControlCharactersOfTheSiteNeverReachTheTerminal) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b]52;c;ZXZpbA==\x1b\\\x1b[6n\x7f\xC7\xE0";
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipe");
    World world;
    world.terminal.terminal = terminal;
    world.terminal.width = 200;
    world.add_book(kBook, hostile, 1, "896");
    world.results = {{"1.mp3", 2}};
    world.run(books({kBook}));
    std::string out = world.terminal.out + world.terminal.err;
    for (std::size_t at = out.find("\x1b[K"); at != std::string::npos; at = out.find("\x1b[K"))
      out.erase(at, 3);
    EXPECT_EQ(out.find_first_of("\x1b\x07\x7f"), std::string::npos) << out;
    EXPECT_NE(out.find("]0;owned"), std::string::npos) << out;
  }
}

TEST(FrontEnd, ExitCodesTellHowItWent) {
  const std::string empty_link = "quelvor-cli：信息：请输入链接\n";
  const std::string fatal =
      "quelvor-cli：错误：无法从 CIDM.so 调用函数 sendToIdm_xyyx，程序将退出。\n";
  const std::string unreadable =
      "quelvor-cli：错误：没有读到书：http://site.test/books/999.html\n\n网站答复：404 Not Found\n";
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    bool library_found;
    std::map<std::string, int> results;
    int exit_code;
    std::string err;
    std::size_t reads;  // pages read
  };
  const std::vector<Case> cases = {
      {"done", {kBook}, true, {}, kExitDone, "", 3},
      // Told, nothing of it handed over, and the books after it are still run.
      {"unreadable book",
       {"http://site.test/books/999.html", kOtherBook},
       true,
       {},
       kExitBookUnreadable,
       unreadable,
       3},
      // The message, and the books after it are still run.
      {"empty address", {"", kOtherBook}, true, {}, kExitUsage, empty_link, 2},
      // The fatal message at the first hand-off; no later book is read.
      {"library missing", {kBook, kOtherBook}, false, {}, kExitLibraryUnusable, fatal, 2},
      // Each episode not queued is told with the library's result, even when the library says
      // nothing itself.
      {"refused",
       {kBook},
       true,
       {{"2.mp3", 1}},
       kExitRefused,
       "quelvor-cli：《青山》：2.mp3 交接库 CIDM.so 未能排队（结果 1），文件夹 "
       "/home/reader/books/青山\n",
       3},
      {"empty address and refused",
       {kBook, ""},
       true,
       {{"1.mp3", 3}, {"2.mp3", -1}},
       kExitUsage,
       "quelvor-cli：《青山》：1.mp3 交接库 CIDM.so 未能排队（结果 3），文件夹 "
       "/home/reader/books/青山\n"
       "quelvor-cli：《青山》：2.mp3 交接库 CIDM.so 未能排队（结果 -1），文件夹 "
       "/home/reader/books/青山\n" +
           empty_link,
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.library_found = c.library_found;
    world.results = c.results;
    EXPECT_EQ(world.run(books(c.addresses)), c.exit_code);
    EXPECT_EQ(world.terminal.err, c.err);
    std::size_t reads = 0;
    for (const std::string& line : world.log) reads += line.starts_with("read ") ? 1 : 0;
    EXPECT_EQ(reads, c.reads);
  }

  World refused;
  refused.results = {{"2.mp3", 1}};
  refused.run(books({kBook}));
  EXPECT_TRUE(refused.terminal.out.ends_with(
      "《青山》：2 集已交给下载管理器，其中 1 集未能排队，文件夹 /home/reader/books/青山\n"));
}

TEST(FrontEnd, AStopSignalEndsTheJobAtItsNextStep) {
  struct Case {
    const char* name;
    std::string when;  // the signal comes while this is done
    Log want;
  };
  const std::string book = std::string("read ") + kBook;
  const std::string first = "read " + episode_page("896", 0);
  const std::string second = "read " + episode_page("896", 1);
  const std::vector<Case> cases = {
      {"reading the book page", book, {book}},
      // The page read is not handed over.
      {"reading an episode page",
       second,
       {book, first, "bind", hand_off_line("896", 0, kTitle), second}},
      // The hand-off returns; nothing follows it.
      {"handing an episode over",
       hand_off_line("896", 0, kTitle),
       {book, first, "bind", hand_off_line("896", 0, kTitle)}},
      // Nor the next book.
      {"handing a book's last episode over",
       hand_off_line("896", 1, kTitle),
       {book, first, "bind", hand_off_line("896", 0, kTitle), second,
        hand_off_line("896", 1, kTitle)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.on_log = [&](const std::string& line) {
      if (line == c.when) world.terminal.signal = "SIGTERM";
    };
    platform::CommandLineOptions options = books({kBook, kOtherBook});
    options.wait = true;
    EXPECT_EQ(world.run(options), kExitInterrupted);
    EXPECT_EQ(world.log, c.want);
    EXPECT_EQ(
        world.terminal.err,
        "quelvor-cli：收到 SIGTERM，已停止：不再读取页面，也不再交出；已交出的集照常下载。\n");
  }

  // A signal before a book's turn: it is not begun.
  World world;
  world.terminal.signal = "SIGINT";
  EXPECT_EQ(world.run(books({kBook})), kExitInterrupted);
  EXPECT_EQ(world.log, Log{});
}

TEST(FrontEnd, FolderAndSiteComeFromTheCommandLine) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::optional<std::string> site;
    std::string save_folder;  // of the first hand-off; empty: nothing is read
    std::string episode_page;
    std::string err;
  };
  const std::string book_only = std::string(kSite) + "/playbook/?896-0-0.html";
  const std::vector<Case> cases = {
      {"the current folder", std::nullopt, std::nullopt, "/home/reader/books\\青山\\", book_only,
       ""},
      {"a folder given", "../music", std::nullopt, "/home/reader/music\\青山\\", book_only, ""},
      {"another site", std::nullopt, "http://mirror.test:8080", "/home/reader/books\\青山\\",
       "http://mirror.test:8080/playbook/?896-0-0.html", ""},
      {"no such folder", "missing", std::nullopt, "", "", "quelvor-cli：没有这个文件夹：missing\n"},
      // Hangul has no code page 936 form: nothing could be stored by that path.
      {"a folder code page 936 cannot name", "hangul", std::nullopt, "", "",
       "quelvor-cli：文件夹 /home/reader/한국 的路径中有 GBK 编码无法表示的字符，书存不进去；"
       "请用 --folder 另选一个文件夹。\n"},
      {"a site with a path", std::nullopt, "http://mirror.test/", "", "",
       "quelvor-cli：--site 应为 http://主机 或 http://主机:端口，末尾不带斜杠，不能是 "
       "“http://mirror.test/”\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.terminal.folders["../music"] = "/home/reader/music";
    world.terminal.folders["hangul"] = "/home/reader/한국";
    world.pages["http://mirror.test:8080/playbook/?896-0-0.html"] = player_page("http://m/1.mp3");
    platform::CommandLineOptions options = books({kBook});
    options.folder = c.folder;
    options.site = c.site;
    std::string save_folder;
    world.check_hand_off = [&](const HandOffArguments& a) {
      if (save_folder.empty()) save_folder = utf8_from_cp936(a.save_folder);
    };
    EXPECT_EQ(world.run(options), c.err.empty() ? kExitDone : kExitUsage);
    EXPECT_EQ(world.terminal.err, c.err);
    EXPECT_EQ(save_folder, c.save_folder);
    if (c.episode_page.empty()) {
      EXPECT_EQ(world.log, Log{});
    } else {
      ASSERT_GE(world.log.size(), 2u);
      EXPECT_EQ(world.log[1], "read " + c.episode_page);
    }
  }
}

TEST(FrontEnd, SiteOriginsAreCheckedAsTheBuildChecksItsOwn) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:8896", true},
      {"http://books.example", true},
      {"http://a-b.example:1", true},
      {"https://books.example", false},
      {"http://", false},
      {"http://books.example/", false},
      {"http://books.example:", false},
      {"http://books.example:80/", false},
      {"http://books.example:x", false},
      {"http://[::1]:80", false},
      {"http://books example", false},
      {"HTTP://books.example", false},
      {"http://user@books.example", false},
  };
  for (const auto& [origin, valid] : cases) {
    SCOPED_TRACE(origin);
    EXPECT_EQ(valid_site_origin(origin), valid);
  }
}

TEST(FrontEnd, AddressesGivenInUtf8ReachTheJobInCodePage936) {
  World world;
  // 书 in code page 936 is CA E9.
  world.pages["http://site.test/books/\xCA\xE9.html"] = book_page(kTitle, 0);
  world.pages[std::string(kSite) + "/playbook/?\xCA\xE9-0-0.html"] = player_page("http://a/1.mp3");
  EXPECT_EQ(world.run(books({"http://site.test/books/书.html"})), kExitDone);
  const Log want = {
      "read http://site.test/books/\xCA\xE9.html",
      "read http://site.test/playbook/?\xCA\xE9-0-0.html", "bind",
      std::string("hand off http://a/1.mp3 | ") + kFolder + "\\" + kTitle + "\\ | 1.mp3"};
  EXPECT_EQ(world.log, want);
  EXPECT_TRUE(world.terminal.out.starts_with("http://site.test/books/书.html\n"));
}

DownloadStatus told(std::vector<EpisodeStatus> episodes) {
  return {true, {}, std::move(episodes)};
}

TEST(FrontEnd, WaitFollowsTheDownloadsUntilEachHasArrivedOrFailed) {
  const EpisodeStatus pending{EpisodeProgress::kPending, {}};
  const EpisodeStatus arrived{EpisodeProgress::kArrived, {}};
  const EpisodeStatus not_found{EpisodeProgress::kFailed, "找不到文件（服务器答 404 或类似）"};
  const EpisodeStatus unknown{EpisodeProgress::kUnknown, {}};
  const std::string book = "《青山》：";
  const std::string folder = "，文件夹 /home/reader/books/青山\n";
  struct Case {
    const char* name;
    std::map<std::string, int> results;
    std::vector<DownloadStatus> statuses;
    bool interrupt;  // a signal comes while it waits
    int exit_code;
    int asked;  // times the status is read
    std::string summary;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"every episode arrives",
       {},
       {told({pending, pending}), told({arrived, pending}), told({arrived, arrived})},
       false,
       kExitDone,
       3,
       book + "已完成 2/2 集" + folder + "全部 2 集已下载完成。\n",
       ""},
      {"an episode fails",
       {},
       {told({pending, pending}), told({arrived, not_found})},
       false,
       kExitNotArrived,
       2,
       book + "已完成 1/2 集，失败 1 集" + folder +
           "  失败：2.mp3：找不到文件（服务器答 404 或类似）\n" + "2 集中 1 集已下载完成。\n",
       ""},
      {"the download manager does not know an episode",
       {},
       {told({arrived, unknown})},
       false,
       kExitNotArrived,
       1,
       book + "已完成 1/2 集，失败 1 集" + folder + "  失败：2.mp3：下载管理器里没有这一集\n" +
           "2 集中 1 集已下载完成。\n",
       ""},
      // It cannot arrive: nothing is waited for.
      {"a hand-off the library refused",
       {{"2.mp3", 1}},
       {told({arrived, pending})},
       false,
       kExitRefused,
       1,
       book + "已完成 1/2 集，失败 1 集" + folder + "  失败：2.mp3：交接库未能排队（结果 1）\n" +
           "2 集中 1 集已下载完成。\n",
       "quelvor-cli：《青山》：2.mp3 交接库 CIDM.so 未能排队（结果 1），文件夹 "
       "/home/reader/books/青山\n"},
      {"the status cannot be read",
       {},
       {told({pending, pending}), {false, "程序自带的 aria2：没有回应", {}}},
       false,
       kExitNotArrived,
       2,
       book + "已完成 0/2 集，未完成 2 集" + folder + "2 集中 0 集已下载完成。\n",
       "quelvor-cli：无法读取下载状态：程序自带的 aria2：没有回应\n"},
      // The status is read once more after the signal, for the summary.
      {"a stop signal",
       {},
       {told({arrived, pending})},
       true,
       kExitInterrupted,
       2,
       book + "已完成 1/2 集，未完成 1 集" + folder + "2 集中 1 集已下载完成。\n",
       "quelvor-cli：收到 SIGINT，不再等待；下载照常进行。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world;
    world.results = c.results;
    world.statuses = c.statuses;
    if (c.interrupt) world.terminal.on_pause = [&] { world.terminal.signal = "SIGINT"; };
    platform::CommandLineOptions options = books({kBook});
    options.wait = true;
    EXPECT_EQ(world.run(options), c.exit_code);
    EXPECT_EQ(world.asked.size(), static_cast<std::size_t>(c.asked));
    EXPECT_EQ(world.terminal.pauses, c.asked - 1);
    EXPECT_TRUE(world.terminal.out.ends_with(c.summary)) << world.terminal.out;
    EXPECT_EQ(world.terminal.err, c.err);
  }
}

// The library refuses an episode whose page held no audio address; the reason is told in words,
// at the hand-off and in the summary, whatever the library and the download manager say of it.
TEST(FrontEnd, AnEpisodePageWithoutAudioIsToldAsThatEpisodesFailure) {
  World world;
  world.pages[episode_page("896", 1)] = "<html>no audio here</html>";
  world.results = {{"2.mp3", 1}};
  world.statuses = {told(
      {{EpisodeProgress::kArrived, {}}, {EpisodeProgress::kFailed, "refused: no audio address"}})};
  platform::CommandLineOptions options = books({kBook});
  options.wait = true;
  EXPECT_EQ(world.run(options), kExitRefused);
  EXPECT_EQ(world.terminal.err,
            "quelvor-cli：《青山》：2.mp3 这一集的页面里没有音频地址，无法下载；交接库 CIDM.so "
            "未能排队（结果 1），文件夹 /home/reader/books/青山\n");
  EXPECT_NE(world.terminal.out.find("  失败：2.mp3：这一集的页面里没有音频地址，无法下载\n"),
            std::string::npos)
      << world.terminal.out;
}

// A download manager that tells nothing of its downloads: --wait is refused before anything is
// read, rather than ending in failures that did not happen; without --wait the books go on.
TEST(FrontEnd, WaitWithAManagerItCannotFollowIsAUsageError) {
  World world;
  world.unfollowable = "uGet";
  platform::CommandLineOptions options = books({kBook});
  options.wait = true;
  EXPECT_EQ(world.run(options), kExitUsage);
  EXPECT_EQ(world.terminal.err, "quelvor-cli：--wait：uGet\n");
  EXPECT_TRUE(world.log.empty());

  World without_wait;
  without_wait.unfollowable = "uGet";
  EXPECT_EQ(without_wait.run(books({kBook})), kExitDone);
  EXPECT_TRUE(without_wait.asked.empty());
}

TEST(FrontEnd, WaitAsksForEachEpisodeOnceAndShowsEachChange) {
  World world;
  world.statuses = {told({{EpisodeProgress::kPending, {}}, {EpisodeProgress::kPending, {}}}),
                    told({{EpisodeProgress::kPending, {}}, {EpisodeProgress::kPending, {}}}),
                    told({{EpisodeProgress::kArrived, {}}, {EpisodeProgress::kArrived, {}}})};
  platform::CommandLineOptions options = books({kBook, kBook});
  options.wait = true;
  EXPECT_EQ(world.run(options), kExitDone);

  // The book handed over twice: its episodes, named as the library got them, in UTF-8.
  ASSERT_FALSE(world.asked.empty());
  ASSERT_EQ(world.asked[0].size(), 2u);
  EXPECT_EQ(world.asked[0][0].folder, "/home/reader/books\\青山\\");
  EXPECT_EQ(world.asked[0][0].file_name, "1.mp3");
  EXPECT_EQ(world.asked[0][1].file_name, "2.mp3");
  // Off a terminal, a line for each change.
  EXPECT_TRUE(world.terminal.out.ends_with(
      "《青山》：2 集已交给下载管理器，文件夹 /home/reader/books/青山\n"
      "等待下载：已完成 0/2 集\n"
      "等待下载：已完成 2/2 集\n"
      "《青山》：已完成 2/2 集，文件夹 /home/reader/books/青山\n"
      "全部 2 集已下载完成。\n"))
      << world.terminal.out;
}

}  // namespace
}  // namespace quelvor::cli
