// The command line of quelvor-cli, parsed into plain values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvor::platform {

// What the command line asks for. Texts are the arguments' bytes as given.
struct CommandLineOptions {
  std::vector<std::string> addresses;  // the book addresses, in their order; at least one
  std::optional<std::string> folder;   // --folder DIR
  std::optional<std::string> site;     // --site ORIGIN
  bool wait = false;                   // --wait
};

// The texts --help and --version show besides the options' own.
struct CommandLineTexts {
  std::string_view description;   // above the options
  std::string_view footer;        // below them
  std::string_view version;       // all of what --version prints, without the line end
  std::string_view default_site;  // named in the description of --site
};

struct ParsedCommandLine {
  enum class Outcome {
    kRun,        // `options` holds what to do
    kShow,       // --help or --version: `text` goes to standard output, and the program ends
    kUsageError  // `text` says what is wrong, for standard error
  };
  Outcome outcome = Outcome::kRun;
  CommandLineOptions options;
  std::string text;  // UTF-8, ending with a line end
};

// argv[0] is the program's name and is not looked at.
ParsedCommandLine parse_command_line(int argc, const char* const* argv,
                                     const CommandLineTexts& texts);

}  // namespace quelvor::platform
