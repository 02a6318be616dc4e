// The settings file a user edits: $XDG_CONFIG_HOME/quelvor/settings.ini (~/.config/quelvor/...
// by default), read by the hand-off library and by the window.
//
//   [aria2]
//   rpc = http://127.0.0.1:6800/jsonrpc  ; the aria2 to queue in; empty or absent: the own one
//   secret = ...                         ; its RPC secret; empty or absent: none
//   fallback = none                      ; none or local: when that aria2 cannot be used, the
//                                        ; hand-off fails (none) or goes to the own aria2 (local)
//   [downloads]
//   window = yes    ; yes/no, true/false, on/off, 1/0: the downloads window opens by itself
//   manager = aria2 ; aria2 or uget: the download manager that takes the hand-offs
//
// The file never stops anything: every problem in it costs only what it touches, and is told as
// one message "<file>:<line>: <what>; <what is used instead>" (none of them holds a value of
// [aria2], which may be the secret). The rules:
// - A missing file (or folder) is no problem: every setting has its default.
// - A file that is not a regular file, cannot be read, or holds more than kMaxFileBytes is
//   a problem, and every setting has its default.
// - A line that is neither blank, a comment (";" or "#" first), a "[section]" heading nor a
//   "key = value" line is a problem and is ignored; the rest of the file still counts. A heading
//   without its "]" is such a line, and the keys under it, up to the next heading, are ignored.
// - A line longer than the parser takes (198 bytes after its indentation with Debian's inih; the
//   limit is the parser's own) is a problem and is ignored whole, never cut: a long secret is
//   not sent shortened.
// - An unknown section is one problem at its heading, its keys are ignored; an unknown key, or a
//   key before any heading, is a problem and is ignored.
// - A key given again: the later line counts, and the repetition is a problem.
// - A value out of range (window not a yes/no word, manager not aria2 or uget, fallback not local
//   or none, rpc not an http:// or https:// address) is a problem, and that key keeps its default.
// - Section names, key names and the words of window, manager and fallback are taken in any case.
// - Indentation is ignored (a key may be indented; a value never continues on the next line).
// - A ";" after a space or a tab starts a comment, also inside quotes; a value in one pair of
//   double quotes loses them, and one with only its opening quote (cut by such a comment) is a
//   problem. Other quotes are part of the value.
// - At most kMaxProblems messages per file, then one telling how many more there were.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aria2_rpc.h"

namespace quelvor::cidm {

// The download manager that takes the hand-offs.
enum class Manager { kAria2, kUget };

// What a hand-off does when the named aria2 cannot be used: fail (told in the journal), or go to
// the library's own aria2 (told in the journal as a note).
enum class Fallback { kNone, kLocal };

inline constexpr char kFallbackVariable[] = "QUELVOR_ARIA2_FALLBACK";

struct Settings {
  std::string rpc;     // the aria2 RPC address; empty: the library's own aria2
  std::string secret;  // its RPC secret; empty: none
  bool open_window = true;
  Manager manager = Manager::kAria2;
  Fallback fallback = Fallback::kNone;  // when the aria2 of `rpc` cannot be used
  bool operator==(const Settings&) const = default;
};

// Settings with the problems met reading them, each one message naming the file and line.
struct SettingsRead {
  Settings settings;
  std::vector<std::string> problems;
};

inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxProblems = 10;

// The settings file's path: <XDG_CONFIG_HOME>/quelvor/settings.ini when that is absolute, else
// <HOME>/.config/quelvor/settings.ini when HOME is absolute; nullopt without either.
std::optional<std::string> settings_path(std::optional<std::string_view> xdg_config_home,
                                         std::optional<std::string_view> home);
// The same from the environment variables XDG_CONFIG_HOME and HOME.
std::optional<std::string> settings_path();

// The settings in `text`, the content of the file `file_name` (named in the messages).
SettingsRead settings_from_text(std::string_view text, std::string_view file_name);

// The settings in the file at `path`: the defaults, without a problem, when there is none.
SettingsRead settings_from_file(const std::string& path);

// The aria2 the hand-offs go to first, what named it (for messages), and what is done when it
// cannot be used.
struct NamedAria2 {
  Endpoint endpoint;
  std::string source;  // the variable's name or the settings file's path
  Fallback fallback = Fallback::kNone;
  bool operator==(const NamedAria2&) const = default;
};

// The fallback a word names ("local" or "none", in any case); nothing for another word. Inline:
// the Windows library, which reads no settings file, takes it from the environment too.
inline std::optional<Fallback> fallback_from_word(std::string_view word) {
  const auto is = [word](std::string_view lower) {
    if (word.size() != lower.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != lower[i]) return false;
    }
    return true;
  };
  if (is("none")) return Fallback::kNone;
  if (is("local")) return Fallback::kLocal;
  return std::nullopt;
}

// The environment wins over the file, and an address keeps to its own secret and fallback:
// - QUELVOR_ARIA2_RPC set (`rpc_variable`): that address, none when it is empty, with the secret
//   of QUELVOR_ARIA2_SECRET (none when unset) and the fallback of QUELVOR_ARIA2_FALLBACK
//   (`fallback_variable`; none when unset); the file's [aria2] is not used, so its secret never
//   goes to another address.
// - Otherwise the file's rpc (none when empty), with QUELVOR_ARIA2_SECRET when set, else the
//   file's secret, and with QUELVOR_ARIA2_FALLBACK when set, else the file's fallback.
std::optional<NamedAria2> named_aria2(std::optional<std::string_view> rpc_variable,
                                      std::optional<std::string_view> secret_variable,
                                      const Settings& file, std::string_view file_name,
                                      std::optional<Fallback> fallback_variable = std::nullopt);

}  // namespace quelvor::cidm
