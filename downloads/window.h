// The downloads window: the queue of the aria2 the hand-off library uses, kept up to date by a
// worker thread, with its actions. Closing it ends the program and nothing else.
#pragma once

namespace quelvor::downloads {

// Shows the window until it is closed; the program's exit code.
int run_window();

}  // namespace quelvor::downloads
