// The terminal on POSIX: isatty and TIOCGWINSZ, the locale's character set through iconv (the
// process's own locale stays "C", so that no number or character class of the program changes),
// SIGINT and SIGTERM noted by a handler, and realpath.
#include "platform/terminal.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace quelvor::platform {

namespace {

volatile std::sig_atomic_t stop_signal_number = 0;

void note_stop_signal(int number) {
  if (stop_signal_number == 0) stop_signal_number = number;
}

// The first signal is noted; the handler is then reset, so a second one ends the process. System
// calls go on after the handler (SA_RESTART), except those that never do, such as the wait in
// pause().
void catch_stop_signal(int number, bool unless_ignored) {
  struct sigaction action {};
  if (unless_ignored) {
    struct sigaction old {};
    if (sigaction(number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  }
  action.sa_handler = note_stop_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESETHAND is the sign bit of the int the flags are kept in.
  action.sa_flags = static_cast<int>(SA_RESTART | SA_RESETHAND);
  sigaction(number, &action, nullptr);
}

// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG), read without making it the
// process's locale; empty when it is UTF-8 or the C locale's ASCII, which is taken as UTF-8.
std::string locale_character_set() {
  const locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (user == static_cast<locale_t>(nullptr)) return {};
  std::string set = nl_langinfo_l(CODESET, user);
  freelocale(user);
  if (set == "UTF-8" || set == "utf8" || set == "ANSI_X3.4-1968" || set == "ASCII" || set.empty()) {
    return {};
  }
  return set;
}

// Converts with iconv, every character the target lacks, and every byte sequence the source
// does not hold, becoming '?'. `from_utf8`: the source is UTF-8, whose characters are skipped
// whole.
std::string convert(iconv_t converter, std::string_view text, bool from_utf8) {
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char buffer[256];
  while (in_left > 0) {
    char* next = buffer;
    std::size_t room = sizeof buffer;
    const std::size_t done = iconv(converter, &in, &in_left, &next, &room);
    out.append(buffer, static_cast<std::size_t>(next - buffer));
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ or EINVAL: a character that cannot be taken, skipped whole when the source is
    // UTF-8, else byte by byte.
    std::size_t skip = 1;
    while (from_utf8 && skip < in_left && skip < 4 &&
           (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) {
      ++skip;
    }
    in += skip;
    in_left -= skip;
    out += '?';
  }
  char* next = buffer;
  std::size_t room = sizeof buffer;
  iconv(converter, nullptr, nullptr, &next, &room);
  out.append(buffer, static_cast<std::size_t>(next - buffer));
  return out;
}

void write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(descriptor, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

class PosixTerminal final : public Terminal {
 public:
  PosixTerminal() {
    const std::string set = locale_character_set();
    if (!set.empty()) {
      to_locale_ = iconv_open(set.c_str(), "UTF-8");
      from_locale_ = iconv_open("UTF-8", set.c_str());
    }
    catch_stop_signal(SIGINT, true);
    catch_stop_signal(SIGTERM, false);
  }
  ~PosixTerminal() override {
    if (to_locale_ != kNoConverter) iconv_close(to_locale_);
    if (from_locale_ != kNoConverter) iconv_close(from_locale_);
  }
  PosixTerminal(const PosixTerminal&) = delete;
  PosixTerminal& operator=(const PosixTerminal&) = delete;

  bool is_terminal(OutputStream stream) override { return isatty(descriptor(stream)) == 1; }

  int columns() override {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void write(OutputStream stream, std::string_view utf8) override {
    if (to_locale_ == kNoConverter) {
      write_all(descriptor(stream), utf8);
    } else {
      write_all(descriptor(stream), convert(to_locale_, utf8, true));
    }
  }

  std::string argument_text(std::string_view argument) override {
    if (from_locale_ == kNoConverter) return std::string(argument);
    return convert(from_locale_, argument, false);
  }

  std::string_view stop_signal() override {
    switch (stop_signal_number) {
      case SIGINT:
        return "SIGINT";
      case SIGTERM:
        return "SIGTERM";
      default:
        return {};
    }
  }

  void pause(int milliseconds) override {
    if (stop_signal_number != 0 || milliseconds <= 0) return;
    timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends the wait early (EINTR).
    nanosleep(&wait, nullptr);
  }

  std::optional<std::string> existing_folder(std::string_view path) override {
    const std::string given(path);
    char resolved[PATH_MAX];
    if (given.empty() || ::realpath(given.c_str(), resolved) == nullptr) return std::nullopt;
    struct stat info {};
    if (::stat(resolved, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    return std::string(resolved);
  }

 private:
  // What iconv_open answers when it fails.
  static inline const iconv_t kNoConverter = reinterpret_cast<iconv_t>(std::intptr_t{-1});

  static int descriptor(OutputStream stream) {
    return stream == OutputStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  }

  iconv_t to_locale_ = kNoConverter;
  iconv_t from_locale_ = kNoConverter;
};

}  // namespace

std::unique_ptr<Terminal> open_terminal() {
  return std::make_unique<PosixTerminal>();
}

}  // namespace quelvor::platform
