// The terminal a command-line program runs in: its output streams in the user's locale, the
// signals that ask it to stop, waiting, and the folders named on its command line.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quelvor::platform {

enum class OutputStream { kOutput, kError };

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Whether the stream goes to a terminal rather than to a file or a pipe.
  virtual bool is_terminal(OutputStream stream) = 0;
  // The width of the terminal of standard output in columns; 0 when unknown.
  virtual int columns() = 0;
  // Writes UTF-8 text in the encoding of the user's locale, at once; characters that encoding
  // lacks become '?'. The C and POSIX locales count as UTF-8.
  virtual void write(OutputStream stream, std::string_view utf8) = 0;
  // A command-line argument, given in the encoding of the user's locale, as UTF-8.
  virtual std::string argument_text(std::string_view argument) = 0;
  // The stop signal received, "SIGINT" or "SIGTERM"; empty while none has come.
  virtual std::string_view stop_signal() = 0;
  // Waits for about `milliseconds`, less when a stop signal comes meanwhile.
  virtual void pause(int milliseconds) = 0;
  // The absolute path of an existing folder, symbolic links resolved, as the file system names
  // it; nothing when `path` names no folder.
  virtual std::optional<std::string> existing_folder(std::string_view path) = 0;
};

// The terminal of this process. From now on the first SIGINT (unless the process was started
// with it ignored) and the first SIGTERM are only noted in stop_signal(); a second one of the
// same kind ends the process at once. One per program.
std::unique_ptr<Terminal> open_terminal();

}  // namespace quelvor::platform
