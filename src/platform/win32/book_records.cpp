// Windows keeps no book records: the download manager there shows its downloads itself.
#include "platform/book_records.h"

namespace quelvor::platform {

std::unique_ptr<BookRecorder> open_book_recorder() {
  return nullptr;
}

}  // namespace quelvor::platform
