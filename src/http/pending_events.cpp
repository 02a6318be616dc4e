/*
 * Keeps one process-wide handler in a function-local static, which the setter replaces and the
 * runner calls only when non-empty.
 */
#include "http/pending_events.h"

#include <utility>

namespace quelvor {
namespace {

std::function<void()>& handler() {
  static std::function<void()> h;
  return h;
}

}  // namespace

void set_pending_events_handler(std::function<void()> h) {
  handler() = std::move(h);
}

void process_pending_events() {
  if (const auto& h = handler()) h();
}

}  // namespace quelvor
