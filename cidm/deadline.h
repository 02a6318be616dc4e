// Time bounds of one hand-off.
#pragma once

#include <chrono>

namespace quelvor::cidm {

// The time left for one hand-off; every wait of the hand-off is cut to it.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds budget)
      : end_(std::chrono::steady_clock::now() + budget) {}
  std::chrono::milliseconds left() const {
    const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    return rest.count() > 0 ? rest : std::chrono::milliseconds(0);
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

struct Timeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
};

}  // namespace quelvor::cidm
