/*
 * Turns the user's INI settings text into a Settings value plus a list of messages by driving
 * inih's ini_parse_stream with two callbacks on one Reading object. The reader callback hands over
 * one cleaned line at a time. The handler checks each key against a fixed table of known sections
 * and names. A line that produced no key is judged on the next reader call, so Reading carries the
 * current line, whether it gave a key, the line number and where each key was last set.
 * settings_from_file opens the file and bounds its size before that parse, while settings_path and
 * named_aria2 pick the path and the aria2 endpoint from environment values.
 */
#include "settings.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace quelvor::cidm {
namespace {

// Only trimmed uses these; a line's leading indentation is removed separately, with space and tab
// only.
constexpr std::string_view kSpaces = " \t\r\v\f";
// Caps every file text quoted in a message, so a long name cannot flood the messages.
constexpr std::size_t kShownValueBytes = 40;

// Case folding covers ASCII A to Z only, so UTF-8 bytes must match exactly. Example: "ARIA2"
// equals "aria2", and a length mismatch returns false before any byte is compared.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// An empty or all-space text gives an empty view. Example: "  rpc \r" gives "rpc".
std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kSpaces);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpaces) - first + 1);
}

// A text from the file fit for a message: control bytes as "?", at most kShownValueBytes bytes,
// never ending inside a UTF-8 sequence.
std::string shown(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, kShownValueBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7f ? '?' : c;
  }
  // Only a cut text is trimmed back: continuation bytes (10xxxxxx) are dropped first, then a lead
  // byte of 0xC0 or above, and then "..." is appended.
  if (text.size() > kShownValueBytes) {
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "...";
  }
  return out;
}

// Where the parser ends a heading's name or a key: at one of `chars`, or at a ";" after a space
// or tab (a comment).
std::size_t find_or_comment(std::string_view text, std::string_view chars) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (chars.find(text[i]) != std::string_view::npos) return i;
    // A ";" at the very start or right after another character is ordinary text. After a space or
    // tab it ends the search, so "[aria2 ;x]" yields npos and counts as a heading without "]".
    if (text[i] == ';' && i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) break;
  }
  return std::string_view::npos;
}

// The enumerators' values index seen_on_line_, so kKeyCount must stay equal to their number.
enum class Key { kRpc, kSecret, kFallback, kWindow, kManager };
constexpr std::size_t kKeyCount = 5;

struct KnownKey {
  std::string_view section;
  std::string_view name;
  Key key;
};
// Each section and name pair appears once; known_section accepts any section named here, in any
// case.
constexpr std::array<KnownKey, kKeyCount> kKnownKeys = {{
    {"aria2", "rpc", Key::kRpc},
    {"aria2", "secret", Key::kSecret},
    {"aria2", "fallback", Key::kFallback},
    {"downloads", "window", Key::kWindow},
    {"downloads", "manager", Key::kManager},
}};

bool known_section(std::string_view section) {
  for (const KnownKey& known : kKnownKeys) {
    if (equal_ignoring_case(known.section, section)) return true;
  }
  return false;
}

// The words for window, matched in any case. Anything else, an empty value included, gives
// nullopt, and the caller then uses the default.
std::optional<bool> yes_or_no(std::string_view word) {
  for (const std::string_view yes : {"yes", "true", "on", "1"}) {
    if (equal_ignoring_case(word, yes)) return true;
  }
  for (const std::string_view no : {"no", "false", "off", "0"}) {
    if (equal_ignoring_case(word, no)) return false;
  }
  return std::nullopt;
}

// One reading of a text: the parser takes its lines through `next_line` and hands each key to
// `take_key`; the lines it passes over silently (headings, comments, mistakes) are judged here.
class Reading {
 public:
  Reading(std::string_view text, std::string_view file_name) : text_(text), file_name_(file_name) {}

  // Runs the whole parse and moves read_ out, so each Reading serves one run. The parser's return
  // value is not used. The summary of unshown problems is added after the cap and carries no line
  // number.
  SettingsRead run() {
    ini_parse_stream(&Reading::next_line, this, &Reading::take_key, this);
    if (hidden_problems_ > 0) {
      read_.problems.push_back(std::string(file_name_) + ": " + std::to_string(hidden_problems_) +
                               " more problems, not shown");
    }
    return std::move(read_);
  }

 private:
  static char* next_line(char* buffer, int size, void* self) {
    return static_cast<Reading*>(self)->next_line(buffer, static_cast<std::size_t>(size));
  }
  static int take_key(void* self, const char* section, const char* name, const char* value) {
    static_cast<Reading*>(self)->take_key(section, name, value);
    return 1;  // every problem is told here; the parser's own count of errors is not used
  }

  // Hands the parser the next line without its indentation, so that no line continues the value
  // of the one before; a line the parser cannot take whole is replaced by a blank one.
  char* next_line(char* buffer, std::size_t size) {
    // The previous line is judged before line_number_ advances, so its problem carries that line's
    // number. This also runs on the final call that returns nullptr, so the last line is judged
    // too.
    judge_unkeyed_line();
    // Returning nullptr tells the parser the text has ended.
    if (position_ >= text_.size() || size < 3) return nullptr;
    std::size_t end = text_.find('\n', position_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(position_, end - position_);
    // This can step one past the end when the text has no final newline; the check above then
    // stops the reading.
    position_ = end + 1;
    ++line_number_;
    // Only the first line may begin with the UTF-8 byte order mark.
    if (line_number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    const std::size_t indentation = line.find_first_not_of(" \t");
    // With its indentation gone, a line can never be taken as the continuation of the previous
    // value.
    line.remove_prefix(indentation == std::string_view::npos ? line.size() : indentation);

    line_ = line;
    line_judged_ = false;
    std::string_view given = line;
    if (line.find('\0') != std::string_view::npos) {
      problem("the line holds a NUL byte; it is ignored");
      given = {};
      // Marked as judged so the blank line handed over instead is not reported a second time as a
      // mistake.
      line_judged_ = true;
    } else if (line.size() + 2 > size) {  // the line, its "\n" and the terminating NUL
      // The message names the key when one appears before any comment, without showing its value.
      const std::size_t equals = find_or_comment(line, "=:");
      const std::string key = equals == std::string_view::npos
                                  ? ""
                                  : " of \"" + shown(trimmed(line.substr(0, equals))) + "\"";
      // Worked example: with a 200-byte buffer, a 198-byte line needs exactly 200 bytes and fits.
      // A 199-byte line needs 201 and is rejected, and the message says 198 bytes.
      problem("the line" + key + " is longer than the " + std::to_string(size - 2) +
              " bytes a line may hold; it is ignored whole");
      given = {};
      line_judged_ = true;
    }
    // The parser sees the line followed by "\n", or just "\n" for a rejected line.
    if (!given.empty()) std::memcpy(buffer, given.data(), given.size());
    buffer[given.size()] = '\n';
    buffer[given.size() + 1] = '\0';
    return buffer;
  }

  // A line that gave the parser no key: blank, a comment, a heading, or a mistake.
  void judge_unkeyed_line() {
    // take_key and next_line's own problems set the flag, so each line is judged at most once.
    if (line_judged_) return;
    line_judged_ = true;
    const std::string_view line = trimmed(line_);
    if (line.empty() || line[0] == ';' || line[0] == '#') return;
    // Each heading resets under_broken_heading_, which then governs every key up to the next
    // heading.
    if (line[0] == '[') {
      const std::size_t close = find_or_comment(line.substr(1), "]");
      if (close == std::string_view::npos) {
        under_broken_heading_ = true;
        problem("a section heading without its \"]\"; the keys under it are ignored");
        return;
      }
      under_broken_heading_ = false;
      const std::string_view section = line.substr(1, close);
      // An unknown section is reported once here; take_key then drops its keys without a message.
      if (!known_section(section)) {
        problem("unknown section [" + shown(section) +
                "]; its keys are ignored (the known ones are [aria2] and [downloads])");
      }
      return;
    }
    problem("neither a [section] heading, a \"key = value\" line nor a comment; it is ignored");
  }

  void take_key(std::string_view section, std::string_view name, std::string_view value) {
    line_judged_ = true;
    // The heading's single problem already covers these keys, so they are dropped whatever section
    // the parser gives them.
    if (under_broken_heading_) return;
    if (section.empty()) {
      problem("\"" + shown(name) + "\" is outside any [section]; it is ignored");
      return;
    }
    if (!known_section(section)) return;  // told at the heading
    const KnownKey* known = nullptr;
    for (const KnownKey& candidate : kKnownKeys) {
      if (equal_ignoring_case(candidate.section, section) &&
          equal_ignoring_case(candidate.name, name)) {
        known = &candidate;
      }
    }
    if (known == nullptr) {
      problem("unknown key \"" + shown(name) + "\" in [" + shown(section) + "]; it is ignored");
      return;
    }
    const std::string what = std::string(known->name) + " in [" + std::string(known->section) + "]";
    // Zero means the key has not been set yet, since line numbers start at 1.
    int& seen = seen_on_line_[static_cast<std::size_t>(known->key)];
    if (seen != 0) {
      problem(what + " is set again (first on line " + std::to_string(seen) +
              "); this later line counts");
    }
    // Records the latest line, which the next repetition of this key names.
    seen = line_number_;

    Settings& settings = read_.settings;
    // A default-constructed Settings supplies each key's default.
    const Settings defaults;
    // A value loses its double quotes only when it both opens and closes with one. Example: "\"a
    // b\"" becomes a b, while a lone "\"" of size 1 counts as unclosed.
    if (value.starts_with('"')) {
      if (value.size() < 2 || !value.ends_with('"')) {
        problem(what +
                " opens a quote it does not close (a \" ;\" starts a comment even inside"
                " quotes); its default is used");
        set_default(known->key);
        return;
      }
      value = value.substr(1, value.size() - 2);
    }
    switch (known->key) {
      case Key::kRpc:
        // An empty rpc is accepted and means the library's own aria2. The message never shows the
        // value.
        if (!value.empty() && !starts_ignoring_case(value, "http://") &&
            !starts_ignoring_case(value, "https://")) {
          problem(what + " is not an http:// or https:// address; the library's own aria2 is used");
          settings.rpc = defaults.rpc;
        } else {
          settings.rpc = value;
        }
        break;
      case Key::kSecret:
        // Any text is taken as the secret, an empty one meaning none.
        settings.secret = value;
        break;
      case Key::kFallback:
        // The value is not shown: no message shows a value of [aria2].
        if (const std::optional<Fallback> fallback = fallback_from_word(value)) {
          settings.fallback = *fallback;
        } else {
          problem(what + " is not local or none; the default (none) is used");
          settings.fallback = defaults.fallback;
        }
        break;
      case Key::kWindow:
        if (const std::optional<bool> open = yes_or_no(value)) {
          settings.open_window = *open;
        } else {
          problem(what + " is \"" + shown(value) +
                  "\", not yes or no (true/false, on/off, 1/0); the default (yes) is used");
          settings.open_window = defaults.open_window;
        }
        break;
      case Key::kManager:
        if (equal_ignoring_case(value, "aria2")) {
          settings.manager = Manager::kAria2;
        } else if (equal_ignoring_case(value, "uget")) {
          settings.manager = Manager::kUget;
        } else {
          problem(what + " is \"" + shown(value) +
                  "\", not aria2 or uget; the default (aria2) is used");
          settings.manager = defaults.manager;
        }
        break;
    }
  }

  // Resets only the given key, so a setting for it from an earlier line is replaced by the default
  // too.
  void set_default(Key key) {
    const Settings defaults;
    Settings& settings = read_.settings;
    switch (key) {
      case Key::kRpc:
        settings.rpc = defaults.rpc;
        break;
      case Key::kSecret:
        settings.secret = defaults.secret;
        break;
      case Key::kFallback:
        settings.fallback = defaults.fallback;
        break;
      case Key::kWindow:
        settings.open_window = defaults.open_window;
        break;
      case Key::kManager:
        settings.manager = defaults.manager;
        break;
    }
  }

  void problem(const std::string& what) {
    // Beyond kMaxProblems messages only a count is kept. run then adds one summary for them, so
    // problems can hold one entry more than kMaxProblems.
    if (read_.problems.size() >= kMaxProblems) {
      ++hidden_problems_;
      return;
    }
    read_.problems.push_back(std::string(file_name_) + ":" + std::to_string(line_number_) + ": " +
                             what);
  }

  std::string_view text_;
  std::string_view file_name_;
  std::size_t position_ = 0;
  int line_number_ = 0;
  std::string_view line_;    // the line the parser is on, without its indentation
  bool line_judged_ = true;  // it gave a key, or was judged already
  bool under_broken_heading_ = false;
  // For each Key, the latest line that set it, or zero when it was never set.
  std::array<int, kKeyCount> seen_on_line_{};
  std::size_t hidden_problems_ = 0;
  SettingsRead read_;
};

// Drops trailing slashes except a lone "/", then joins with exactly one. Example: "/home/u//" with
// ".config/x" gives "/home/u/.config/x", and "/" gives "/.config/x".
std::string joined(std::string_view folder, std::string_view rest) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
  std::string path(folder);
  if (!path.ends_with('/')) path += '/';
  return path + std::string(rest);
}

// Gives nullopt when the variable is unset, and an empty view when it is set but empty.
std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

// A problem with the whole file: the settings stay at their defaults and the single message
// carries no line number.
SettingsRead whole_file_problem(const std::string& path, const std::string& what) {
  SettingsRead read;
  read.problems.push_back(path + ": " + what + "; the defaults are used");
  return read;
}

}  // namespace

std::optional<std::string> settings_path(std::optional<std::string_view> xdg_config_home,
                                         std::optional<std::string_view> home) {
  // A relative XDG_CONFIG_HOME is passed over, and so is a relative HOME, so two relative values
  // give nullopt just as two unset ones do.
  if (xdg_config_home && xdg_config_home->starts_with('/')) {
    return joined(*xdg_config_home, "quelvor/settings.ini");
  }
  if (home && home->starts_with('/')) return joined(*home, ".config/quelvor/settings.ini");
  return std::nullopt;
}

std::optional<std::string> settings_path() {
  return settings_path(variable("XDG_CONFIG_HOME"), variable("HOME"));
}

SettingsRead settings_from_text(std::string_view text, std::string_view file_name) {
  return Reading(text, file_name).run();
}

SettingsRead settings_from_file(const std::string& path) {
  // Not blocking on a FIFO, not taking a terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // A missing file or folder is the quiet case: the default SettingsRead, with no problem.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return whole_file_problem(path,
                              "cannot be read (" + std::system_category().message(errno) + ")");
  }
  struct stat status {};
  std::string text;
  std::string failure;
  // fstat on the open descriptor checks the very file that was opened.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    failure = "is not a regular file";
  } else {
    // One byte more than allowed tells a file that is too large.
    text.resize(kMaxFileBytes + 1);
    std::size_t have = 0;
    while (have < text.size()) {
      const ssize_t got = ::read(fd, text.data() + have, text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failure = "cannot be read (" + std::system_category().message(errno) + ")";
        break;
      }
      // The file ended before the buffer was full.
      if (got == 0) break;
      have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    // Getting kMaxFileBytes+1 bytes proves the file is larger than allowed. Example: with 65536
    // allowed, a 65537-byte read is rejected as larger than 64 KiB.
    if (failure.empty() && have > kMaxFileBytes) {
      failure = "is larger than " + std::to_string(kMaxFileBytes / 1024) + " KiB";
    }
  }
  ::close(fd);
  if (!failure.empty()) return whole_file_problem(path, failure);
  return settings_from_text(text, path);
}

std::optional<NamedAria2> named_aria2(std::optional<std::string_view> rpc_variable,
                                      std::optional<std::string_view> secret_variable,
                                      const Settings& file, std::string_view file_name,
                                      std::optional<Fallback> fallback_variable) {
  // A set variable decides even when it is empty: empty names no aria2, and the file's address and
  // secret are never consulted.
  if (rpc_variable) {
    if (rpc_variable->empty()) return std::nullopt;
    return NamedAria2{{std::string(*rpc_variable), std::string(secret_variable.value_or(""))},
                      kRpcVariable,
                      fallback_variable.value_or(Fallback::kNone)};
  }
  // Without an address in the file, no aria2 is named, whatever the secret and fallback variables
  // hold.
  if (file.rpc.empty()) return std::nullopt;
  return NamedAria2{{file.rpc, secret_variable ? std::string(*secret_variable) : file.secret},
                    std::string(file_name),
                    fallback_variable.value_or(file.fallback)};
}

}  // namespace quelvor::cidm
