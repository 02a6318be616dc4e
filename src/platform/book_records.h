// Where the front ends keep the books they hand over, as they go: on Linux the download manager's
// state folder, where the downloads window and `--status` read them; nowhere on Windows, where the
// download manager has a window of its own.
#pragma once

#include <memory>
#include <string_view>

namespace quelvor::platform {

// The record of one book's hand-over. Texts in code page 936. Failing to write a record stops
// nothing: the books are handed over all the same, and the record only makes the downloads window
// truer.
class BookRecorder {
 public:
  virtual ~BookRecorder() = default;
  virtual void begun(std::string_view address, std::string_view title, std::string_view save_folder,
                     int episodes) = 0;
  virtual void handed_over(int count) = 0;
  virtual void ended(bool stopped) = 0;
};

// A recorder for one book at a time; nothing where no record is kept.
std::unique_ptr<BookRecorder> open_book_recorder();

}  // namespace quelvor::platform
