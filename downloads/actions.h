// What the window's buttons do, through the aria2 the status comes from (or, for a hand-off that
// never reached aria2, through the hand-off library again). Each may block for seconds: the
// window runs them on its worker thread.
#pragma once

#include <string>
#include <vector>

#include "view.h"

namespace quelvor::downloads {

// Each returns why it failed, in words to show; empty when it worked.
std::string pause_all();   // aria2.pauseAll
std::string resume_all();  // aria2.unpauseAll
// Removes the finished downloads' results (aria2.removeDownloadResult per id), so that failed
// ones stay listed. An id aria2 refuses does not keep the others; the first problem is told.
std::string clear_finished(const std::vector<std::string>& gids);
// Queues each episode again: an aria2 download as the library queues it (same folder, file name
// and user agent; not at all when aria2 no longer gives its options), then its failed result
// removed; a journal record handed to the library `library` (CIDM.so) again with the bytes it
// received, and once the library has queued it, the journal's records of that episode removed.
// A hand-off the library refuses again is told as a failed retry (the library journals it).
std::string retry(const std::vector<RetryItem>& items, const std::string& library);
// Opens the folder in the file manager (xdg-open, detached).
std::string open_folder(const std::string& folder);

// The library beside the running program.
std::string library_beside_program();

}  // namespace quelvor::downloads
