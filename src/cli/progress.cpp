#include "cli/progress.h"

#include <string>

#include "cli/texts.h"
#include "core/shown_text.h"

namespace quelvor::cli {

namespace {

// Back to the start of the line, and the rest of the line cleared.
constexpr std::string_view kLineStart = "\r";
constexpr std::string_view kClearToEnd = "\x1b[K";
// Taken when the terminal does not tell its width.
constexpr int kUsualColumns = 80;

}  // namespace

Progress::Progress(platform::Terminal& terminal)
    : terminal_(terminal), in_place_(terminal.is_terminal(platform::OutputStream::kOutput)) {}

void Progress::show(TextView text) {
  if (!in_place_) {
    terminal_.write(platform::OutputStream::kOutput, shown_text(utf8_from_cp936(text)) + "\n");
    return;
  }
  const int columns = terminal_.columns();
  // A line as wide as the terminal would wrap at its last column, and the next "\r" would then
  // return only to the start of the wrapped part.
  const TextView fitted = fit_columns(text, (columns > 0 ? columns : kUsualColumns) - 1);
  terminal_.write(
      platform::OutputStream::kOutput,
      std::string(kLineStart) + shown_text(utf8_from_cp936(fitted)) + std::string(kClearToEnd));
  showing_ = true;
}

void Progress::line(std::string_view utf8) {
  std::string out;
  if (in_place_) out = std::string(kLineStart) + std::string(kClearToEnd);
  out += shown_text(utf8);
  out += '\n';
  terminal_.write(platform::OutputStream::kOutput, out);
  showing_ = false;
}

void Progress::message(std::string_view utf8) {
  if (showing_) {
    terminal_.write(platform::OutputStream::kOutput, "\n");
    showing_ = false;
  }
  std::string out = shown_text(utf8, LineBreaks::kKept);
  out += '\n';
  terminal_.write(platform::OutputStream::kError, out);
}

}  // namespace quelvor::cli
