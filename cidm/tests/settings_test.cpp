// The settings file: its path, its keys, every kind of mistake in it (each told once with its
// file and line, the rest of the file still counting), and the environment over the file.
#include "settings.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace quelvor::cidm {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Passed to the parser only as the file's name: every problem must begin with it, and named_aria2
// reports it as the source of an address that came from the file.
constexpr char kName[] = "/home/u/.config/quelvor/settings.ini";

// The fields go in the order rpc, secret, open_window, manager, fallback. Fallback defaults to
// none, so most expectations leave it out.
Settings with(const std::string& rpc, const std::string& secret, bool open_window, Manager manager,
              Fallback fallback = Fallback::kNone) {
  return Settings{rpc, secret, open_window, manager, fallback};
}

// What a reading must give: the settings, and each problem as "<line>: <part of the message>".
struct Expected {
  // The settings the reading must give, compared field by field.
  Settings settings;
  // Problems are compared in order and must match in count.
  std::vector<std::string> problems;
};

// Compares every Settings field, then the problems one by one. A wrong problem count stops this
// helper before the per-message checks, which would otherwise index past the shorter list.
void expect_read(const SettingsRead& read, const Expected& expected) {
  EXPECT_EQ(read.settings.rpc, expected.settings.rpc);
  EXPECT_EQ(read.settings.secret, expected.settings.secret);
  EXPECT_EQ(read.settings.open_window, expected.settings.open_window);
  EXPECT_EQ(read.settings.manager, expected.settings.manager);
  EXPECT_EQ(read.settings.fallback, expected.settings.fallback);
  ASSERT_EQ(read.problems.size(), expected.problems.size())
      << ::testing::PrintToString(read.problems);
  for (std::size_t i = 0; i < read.problems.size(); ++i) {
    const std::string& line_and_part = expected.problems[i];
    const std::string line = line_and_part.substr(0, line_and_part.find(':'));
    const std::string part = line_and_part.substr(line_and_part.find(':') + 2);
    // rfind(prefix, 0) == 0 is a starts-with test: the message must begin "<kName>:<line>: ".
    EXPECT_EQ(read.problems[i].rfind(std::string(kName) + ":" + line + ": ", 0), 0u)
        << read.problems[i];
    EXPECT_NE(read.problems[i].find(part), std::string::npos) << read.problems[i];
    // No message shows a secret.
    EXPECT_EQ(read.problems[i].find("hush"), std::string::npos) << read.problems[i];
  }
}

// Each case is a whole file's text. A mistake must cost only its own line: keys on other lines
// still take effect, and each problem is reported once.
TEST(CidmSettings, TextsGiveTheirKeysAndEachMistakeCostsOnlyItsLine) {
  const Settings defaults;
  // "secret=" and the value: 198 bytes, the most a line may hold with Debian's inih, and one more.
  const std::string longest_secret(198 - 7, 'k');
  // The value is 195 bytes, so "secret=" plus the value is 199 bytes, one over the limit. It
  // starts with "hush" so that the no-secret check in expect_read proves the dropped line's value
  // is not echoed.
  const std::string too_long_secret = "hush" + std::string(199 - 7 - 4, 'x');
  struct Case {
    const char* what;
    std::string text;
    Expected expected;
  };
  // In the duplicate-key cases the later value counts, but a later invalid value gives the default
  // rather than the earlier good one.
  const std::vector<Case> cases = {
      {"empty", "", {defaults, {}}},
      {"comments and blank lines only", "; nothing\n# here\n\n   \n[aria2]\n", {defaults, {}}},
      {"every key",
       "[aria2]\nrpc = http://nas.local:6800/jsonrpc\nsecret = s3cr=t\nfallback = local\n"
       "[downloads]\nwindow = no\nmanager = uget\n",
       {with("http://nas.local:6800/jsonrpc", "s3cr=t", false, Manager::kUget, Fallback::kLocal),
        {}}},
      {"inline comments, indentation, CRLF, a BOM and any case",
       "\xEF\xBB\xBF[Aria2]\r\n  RPC = https://h/jsonrpc   ; the NAS\r\n\tsecret=a;b ; c\r\n"
       "  FallBack = LOCAL ; rather than nothing\r\n"
       "[DOWNLOADS]\r\n    Window = Off\r\n    manager = UGet ; this one\r\n",
       {with("https://h/jsonrpc", "a;b", false, Manager::kUget, Fallback::kLocal), {}}},
      {"fallback none, and a later local counts",
       "[aria2]\nfallback = none\n[aria2]\nfallback = \"local\"\n",
       {with("", "", true, Manager::kAria2, Fallback::kLocal),
        {"4: fallback in [aria2] is set again (first on line 2)"}}},
      {"yes words",
       "[downloads]\nwindow = 0\nwindow = TRUE\n",
       {with("", "", true, Manager::kAria2), {"3: set again (first on line 2)"}}},
      {"empty rpc and secret are none", "[aria2]\nrpc =\nsecret =\n", {defaults, {}}},
      {"quotes",
       "[aria2]\nsecret = \" two words \"\n",
       {with("", " two words ", true, Manager::kAria2), {}}},
      {"a quote cut by a comment",
       "[aria2]\nsecret = \"hush ;x\"\n[downloads]\nwindow = no\n",
       {with("", "", false, Manager::kAria2), {"2: secret in [aria2] opens a quote"}}},
      {"a quote inside a value stays",
       "[aria2]\nsecret = ab\"c\n",
       {with("", "ab\"c", true, Manager::kAria2), {}}},
      {"unknown key",
       "[downloads]\nmanager = uget\nwindw = no\n",
       {with("", "", true, Manager::kUget), {"3: unknown key \"windw\" in [downloads]"}}},
      {"unknown section, told once at its heading",
       "[proxy]\nrpc = http://x/\nsecret = hush\n[aria2]\nsecret = k\n",
       {with("", "k", true, Manager::kAria2), {"1: unknown section [proxy]"}}},
      {"a key before any heading",
       "window = no\n[downloads]\nmanager = uget\n",
       {with("", "", true, Manager::kUget), {"1: \"window\" is outside any [section]"}}},
      {"a line of neither kind",
       "[aria2]\nsecret hush\nrpc = http://h/\n",
       {with("http://h/", "", true, Manager::kAria2), {"2: neither a [section] heading"}}},
      {"a heading without its ]: its keys are ignored",
       "[downloads]\nmanager = uget\n[aria2\nsecret = hush\n[downloads]\nwindow = no\n",
       {with("", "", false, Manager::kUget), {"3: a section heading without its \"]\""}}},
      {"a key given again: the later one counts",
       "[aria2]\nsecret = one\n\nsecret = two\n",
       {with("", "two", true, Manager::kAria2),
        {"4: secret in [aria2] is set again (first on line 2)"}}},
      {"values out of range",
       "[aria2]\nrpc = nas:6800\nfallback = hush-nas\n[downloads]\nwindow = maybe\nmanager = idm\n",
       {defaults,
        {"2: rpc in [aria2] is not an http:// or https:// address",
         "3: fallback in [aria2] is not local or none; the default (none) is used",
         "5: window in [downloads] is \"maybe\", not yes or no",
         "6: manager in [downloads] is \"idm\", not aria2 or uget"}}},
      {"a bad value after a good one gives the default",
       "[downloads]\nmanager = uget\nmanager = idm\n[aria2]\nfallback = local\nfallback = yes\n",
       {defaults,
        {"3: manager in [downloads] is set again", "3: manager in [downloads] is \"idm\"",
         "6: fallback in [aria2] is set again", "6: fallback in [aria2] is not local or none"}}},
      {"a fallback quote cut by a comment gives the default",
       "[aria2]\nfallback = local\nfallback = \"local ;x\"\n",
       {defaults, {"3: fallback in [aria2] is set again", "3: fallback in [aria2] opens a quote"}}},
      {"the longest line the parser takes",
       "[aria2]\nsecret=" + longest_secret + "\n",
       {with("", longest_secret, true, Manager::kAria2), {}}},
      {"a longer line is ignored whole, never cut",
       "[aria2]\nrpc = http://h/\nsecret=" + too_long_secret + "\n[downloads]\nwindow = no\n",
       {with("http://h/", "", false, Manager::kAria2),
        {"3: the line of \"secret\" is longer than the 198 bytes a line may hold"}}},
      {"a NUL byte",
       std::string("[downloads]\nwindow = n\0o\nmanager = uget\n", 40),
       {with("", "", true, Manager::kUget), {"2: the line holds a NUL byte"}}},
      {"a value never continues on the next line",
       "[downloads]\n  window = no\n  manager = uget\n",
       {with("", "", false, Manager::kUget), {}}},
  };
  // SCOPED_TRACE tags any failure with the case's description.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_read(settings_from_text(c.text, kName), c.expected);
  }
}

TEST(CidmSettings, ProblemsAreBoundedPerFile) {
  std::string text = "[downloads]\n";
  for (int i = 0; i < 25; ++i) text += "oops\n";
  const SettingsRead read = settings_from_text(text, kName);
  // The reader keeps kMaxProblems messages and one summary. The summary's "15 more" means 25 − 15
  // = 10 were shown.
  ASSERT_EQ(read.problems.size(), kMaxProblems + 1);
  EXPECT_EQ(read.problems[0].rfind(std::string(kName) + ":2: ", 0), 0u) << read.problems[0];
  // The summary line carries the file name but no line number.
  EXPECT_EQ(read.problems.back(), std::string(kName) + ": 15 more problems, not shown");
}

// A missing file or a missing folder gives the defaults silently. A file that exists but cannot be
// used gives the defaults plus exactly one problem, and none of its keys count.
TEST(CidmSettings, FilesThatCannotBeUsedGiveTheDefaults) {
  const TempFolder temp;
  const fs::path good = temp.path() / "good.ini";
  testing::write_file(good, "[downloads]\nmanager = uget\n");
  const fs::path folder = temp.path() / "folder.ini";
  fs::create_directory(folder);
  const fs::path huge = temp.path() / "huge.ini";
  // This is kMaxFileBytes newlines after a 27-byte head, so it is 27 bytes over the bound even
  // though its keys are valid.
  testing::write_file(huge, "[downloads]\nmanager = uget\n" + std::string(kMaxFileBytes, '\n'));
  // Exactly the bound: still read.
  const fs::path largest = temp.path() / "largest.ini";
  const std::string largest_head = "[downloads]\nmanager = uget\n";
  // The newline padding is shortened by the head's length so that the file is exactly
  // kMaxFileBytes long.
  testing::write_file(largest,
                      largest_head + std::string(kMaxFileBytes - largest_head.size(), '\n'));
  const fs::path closed = temp.path() / "closed.ini";
  testing::write_file(closed, "[downloads]\nmanager = uget\n");
  // With no permissions, opening fails for any user but root. That is why this case is added only
  // when not running as root.
  fs::permissions(closed, fs::perms::none);

  struct Case {
    std::string what;
    fs::path path;
    Manager manager;
    std::string problem;  // empty: none
  };
  // Each non-empty problem starts with ':' because the message is expected to be the path
  // immediately followed by ": ...".
  std::vector<Case> cases = {
      {"a file", good, Manager::kUget, ""},
      {"the largest file read", largest, Manager::kUget, ""},
      {"no file", temp.path() / "absent.ini", Manager::kAria2, ""},
      {"no folder", temp.path() / "absent" / "settings.ini", Manager::kAria2, ""},
      {"a folder", folder, Manager::kAria2, ": is not a regular file; the defaults are used"},
      {"too large", huge, Manager::kAria2, ": is larger than 64 KiB; the defaults are used"},
  };
  // Root reads any file.
  if (::geteuid() != 0) {
    cases.push_back({"unreadable", closed, Manager::kAria2, ": cannot be read ("});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The problem is prefixed with the path exactly as it was passed in, which is why
    // c.path.string() is reused in the check.
    const SettingsRead read = settings_from_file(c.path.string());
    EXPECT_EQ(read.settings.manager, c.manager);
    if (c.problem.empty()) {
      EXPECT_TRUE(read.problems.empty()) << ::testing::PrintToString(read.problems);
    } else {
      // A failure to read is one problem, never one per line.
      ASSERT_EQ(read.problems.size(), 1u);
      EXPECT_EQ(read.problems[0].rfind(c.path.string() + c.problem, 0), 0u) << read.problems[0];
    }
  }
}

// XDG_CONFIG_HOME is used only when it is non-empty and absolute; a trailing slash is dropped
// rather than doubled. Otherwise an absolute HOME gives HOME/.config, with HOME "/" giving
// "/.config" and not "//.config". A relative or absent HOME gives no path.
TEST(CidmSettings, PathFollowsXdgConfigHomeThenHome) {
  struct Case {
    const char* what;
    std::optional<std::string_view> xdg_config_home;
    std::optional<std::string_view> home;
    std::optional<std::string> path;
  };
  const std::vector<Case> cases = {
      {"XDG_CONFIG_HOME", "/c", "/home/u", "/c/quelvor/settings.ini"},
      {"XDG_CONFIG_HOME with a trailing /", "/c/", "/home/u", "/c/quelvor/settings.ini"},
      {"relative XDG_CONFIG_HOME", "c", "/home/u", "/home/u/.config/quelvor/settings.ini"},
      {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config/quelvor/settings.ini"},
      {"HOME only", std::nullopt, "/home/u", "/home/u/.config/quelvor/settings.ini"},
      {"HOME /", std::nullopt, "/", "/.config/quelvor/settings.ini"},
      {"relative HOME", std::nullopt, "home", std::nullopt},
      {"neither", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(settings_path(c.xdg_config_home, c.home), c.path);
  }

  // The no-argument overload reads the process environment. An absolute XDG_CONFIG_HOME decides
  // the path whatever HOME holds, by the table above.
  const testing::ScopedVariable xdg("XDG_CONFIG_HOME", "/x");
  EXPECT_EQ(settings_path(), "/x/quelvor/settings.ini");
}

// named_aria2 picks at most one aria2 address together with its secret, source and fallback.
TEST(CidmSettings, EnvironmentWinsAndAnAddressKeepsItsOwnSecret) {
  // The file's values, used as a base that the variables override.
  const Settings file = with("http://file/", "file-secret", true, Manager::kAria2);
  const Settings local_file =
      with("http://file/", "file-secret", true, Manager::kAria2, Fallback::kLocal);
  // A file with a secret but no address, so that no address is found anywhere.
  const Settings no_address = with("", "file-secret", true, Manager::kAria2);
  constexpr auto kLocal = Fallback::kLocal;
  constexpr auto kNone = Fallback::kNone;
  // Marks that the fallback variable is unset.
  const std::optional<Fallback> unset;
  struct Case {
    const char* what;
    std::optional<std::string_view> rpc;
    std::optional<std::string_view> secret;
    std::optional<Fallback> fallback;  // QUELVOR_ARIA2_FALLBACK
    Settings settings;
    // Empty when no address is found. Otherwise it holds {address, secret}, the source (the file's
    // name or kRpcVariable) and the fallback.
    std::optional<NamedAria2> named;
  };
  // A non-empty address variable replaces the file wholesale: its secret and fallback come only
  // from their variables, defaulting to empty and none. Without it, the secret and fallback
  // variables override the file's values one at a time, and an empty secret variable means no
  // secret. An empty address variable hides the file's address entirely.
  const std::vector<Case> cases = {
      {"the file alone", std::nullopt, std::nullopt, unset, file,
       NamedAria2{{"http://file/", "file-secret"}, kName, kNone}},
      {"the secret variable over the file's", std::nullopt, "env-secret", unset, file,
       NamedAria2{{"http://file/", "env-secret"}, kName, kNone}},
      {"an empty secret variable: none", std::nullopt, "", unset, file,
       NamedAria2{{"http://file/", ""}, kName, kNone}},
      {"the address variable takes its own secret", "http://env/", "env-secret", unset, file,
       NamedAria2{{"http://env/", "env-secret"}, kRpcVariable, kNone}},
      {"the address variable without a secret: none, not the file's", "http://env/", std::nullopt,
       unset, file, NamedAria2{{"http://env/", ""}, kRpcVariable, kNone}},
      {"an empty address variable names none", "", "env-secret", kLocal, file, std::nullopt},
      {"no address anywhere", std::nullopt, "env-secret", kLocal, no_address, std::nullopt},
      {"the file's fallback", std::nullopt, std::nullopt, unset, local_file,
       NamedAria2{{"http://file/", "file-secret"}, kName, kLocal}},
      {"the fallback variable over the file's", std::nullopt, std::nullopt, kNone, local_file,
       NamedAria2{{"http://file/", "file-secret"}, kName, kNone}},
      {"the address variable without a fallback: none, not the file's", "http://env/", std::nullopt,
       unset, local_file, NamedAria2{{"http://env/", ""}, kRpcVariable, kNone}},
      {"the address variable with its fallback", "http://env/", std::nullopt, kLocal, file,
       NamedAria2{{"http://env/", ""}, kRpcVariable, kLocal}},
  };
  // The same kName is passed in every case, so the expected source shows whether the address came
  // from the file or from the variable.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(named_aria2(c.rpc, c.secret, c.settings, kName, c.fallback), c.named);
  }
  // Matching ignores case but must be exact: "locale", "yes" and the empty word are refused, not
  // read as none.
  for (const auto& [word, fallback] :
       std::vector<std::pair<std::string, std::optional<Fallback>>>{{"local", kLocal},
                                                                    {"NONE", kNone},
                                                                    {"Local", kLocal},
                                                                    {"", std::nullopt},
                                                                    {"locale", std::nullopt},
                                                                    {"yes", std::nullopt}}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(fallback_from_word(word), fallback);
  }
}

}  // namespace
}  // namespace quelvor::cidm
