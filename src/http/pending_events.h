// The point at which a long-running routine lets the window handle its pending events. The
// application sets the handler once at start-up; until then, and in tests, it does nothing.
#pragma once

#include <functional>

namespace quelvor {

// Replaces the handler; an empty function restores the default, which does nothing.
void set_pending_events_handler(std::function<void()> handler);

// Runs the handler. Called on the window's thread only.
void process_pending_events();

}  // namespace quelvor
