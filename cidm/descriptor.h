// An open file descriptor with one owner.
#pragma once

#include <unistd.h>

namespace quelvor::cidm {

// Owns a file descriptor, or none (-1), and closes it when reset or destroyed. Neither copied
// nor moved: one object closes it once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

}  // namespace quelvor::cidm
