// --wait: after the last hand-off, following the download manager until every episode handed
// over has arrived or failed, then a summary of each book.
#pragma once

#include <span>

#include "cli/front_end.h"
#include "cli/hand_offs.h"
#include "cli/progress.h"

namespace quelvor::cli {

enum class WaitEnd {
  kAllArrived,
  kNotAllArrived,  // some failed, were never queued, are unknown, or the status cannot be read
  kInterrupted,    // a stop signal came first; the downloads go on
};

// Episodes handed over more than once count once, as their last hand-off went.
WaitEnd wait_for_downloads(std::span<const SentEpisode> sent, const FrontEndServices& services,
                           Progress& progress);

}  // namespace quelvor::cli
