/*
 * Checks parse_command_line through parse, which puts a program name in front as argv[0]: a table
 * of argument lists gives the outcome and, for a run, the addresses, folder, site and wait flag,
 * while any other outcome must carry text ending in a newline. A second test checks that --version
 * prints the version text and that help, whatever other arguments come with it, lists the texts
 * and options.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quelvor::platform {
namespace {

// The help test looks for each of these, the site one followed by a full-width closing
// parenthesis; --version prints the third.
constexpr CommandLineTexts kTexts{"What it does.", "Exit codes: 0, 1.", "quelvor-cli 1.2",
                                  "http://site.test"};

ParsedCommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "quelvor-cli");
  // The vector lives until the call returns, so the pointers passed in stay valid throughout it.
  return parse_command_line(static_cast<int>(arguments.size()), arguments.data(), kTexts);
}

TEST(CommandLine, Options) {
  using Outcome = ParsedCommandLine::Outcome;
  struct Case {
    const char* name;
    std::vector<const char*> arguments;
    Outcome outcome;
    CommandLineOptions options;
  };
  // Options may come before, between or after the addresses, and addresses keep their order; "--"
  // makes "-x" an address, and a repeated --folder or one at the end without a value is a usage
  // error.
  const std::vector<Case> cases = {
      {"one address",
       {"http://a/books/1.html"},
       Outcome::kRun,
       {{"http://a/books/1.html"}, {}, {}, false}},
      {"everything",
       {"--folder", "/srv/books", "http://a/1", "--wait", "--site", "http://b:81", "http://a/2"},
       Outcome::kRun,
       {{"http://a/1", "http://a/2"}, "/srv/books", "http://b:81", true}},
      {"values joined by =",
       {"--folder=d", "--site=http://b", "x"},
       Outcome::kRun,
       {{"x"}, "d", "http://b", false}},
      // Given, though empty: the job tells.
      {"an empty address", {"", "x"}, Outcome::kRun, {{"", "x"}, {}, {}, false}},
      {"an address after --", {"--", "-x"}, Outcome::kRun, {{"-x"}, {}, {}, false}},
      {"no address", {}, Outcome::kUsageError, {}},
      {"only options", {"--wait"}, Outcome::kUsageError, {}},
      {"an unknown option", {"--fast", "x"}, Outcome::kUsageError, {}},
      {"a folder without its value", {"x", "--folder"}, Outcome::kUsageError, {}},
      {"--folder twice", {"--folder", "a", "--folder", "b", "x"}, Outcome::kUsageError, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedCommandLine parsed = parse(c.arguments);
    EXPECT_EQ(parsed.outcome, c.outcome);
    if (c.outcome != Outcome::kRun) {
      EXPECT_TRUE(parsed.text.ends_with("\n")) << parsed.text;
      continue;
    }
    EXPECT_EQ(parsed.options.addresses, c.options.addresses);
    EXPECT_EQ(parsed.options.folder, c.options.folder);
    EXPECT_EQ(parsed.options.site, c.options.site);
    EXPECT_EQ(parsed.options.wait, c.options.wait);
  }
}

TEST(CommandLine, HelpAndVersion) {
  const ParsedCommandLine version = parse({"--version"});
  EXPECT_EQ(version.outcome, ParsedCommandLine::Outcome::kShow);
  EXPECT_EQ(version.text, "quelvor-cli 1.2\n");

  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    // Shown, however the rest of the line is.
    const ParsedCommandLine help = parse({"--fast", flag});
    EXPECT_EQ(help.outcome, ParsedCommandLine::Outcome::kShow);
    for (const char* part : {"What it does.", "Exit codes: 0, 1.", "BOOK_ADDRESS", "--folder DIR",
                             "--site ORIGIN", "http://site.test）", "--wait", "--version"}) {
      EXPECT_NE(help.text.find(part), std::string::npos) << part << " in\n" << help.text;
    }
  }
}

}  // namespace
}  // namespace quelvor::platform
