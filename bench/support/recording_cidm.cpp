// A stand-in of the download manager's hand-off library for the benchmark of the real program:
// each call is written as one line, with one system call, to the file named by
// QUELVOR_BENCH_HAND_OFFS (opened at the first call and kept open), so that recording costs the
// program little. The line holds the audio address, the save folder, the file name, the user
// agent and the flag, separated by tabs; a null text is "(null)", texts 2 to 6 are left out.
// Answers 0, as a library that queued the download, or 1 when nothing could be written.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "job/hand_off_function.h"

namespace {

int recording_file() {
  static const int fd = [] {
    const char* path = std::getenv("QUELVOR_BENCH_HAND_OFFS");
    return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }();
  return fd;
}

void append(std::string& line, const char* text, char after) {
  line += text == nullptr ? std::string_view("(null)") : std::string_view(text);
  line += after;
}

}  // namespace

extern "C" int QUELVOR_HAND_OFF_CALL sendToIdm_xyyx(const char* audio_address, const char*,
                                                    const char*, const char*, const char*,
                                                    const char*, const char* save_folder,
                                                    const char* file_name, const char* user_agent,
                                                    int flag) noexcept {
  const int fd = recording_file();
  if (fd < 0) return 1;
  thread_local std::string line;
  line.clear();
  append(line, audio_address, '\t');
  append(line, save_folder, '\t');
  append(line, file_name, '\t');
  append(line, user_agent, '\t');
  line += std::to_string(flag);
  line += '\n';
  return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
