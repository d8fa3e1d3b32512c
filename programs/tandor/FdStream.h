#pragma once
// A log destination on a file descriptor (the terminal or a pipe), which
// cannot seek: positions are not tracked.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "logging/Stream.h"

namespace tandor::cli {

class TFdStream : public TStream {
 public:
  explicit TFdStream(int fd) : fd_(fd) {}
  void Write(const void* data, std::size_t count) override {
    const char* p = static_cast<const char*>(data);
    while (count > 0) {
      const ssize_t n = ::write(fd_, p, count);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error(std::string("Cannot write to the terminal: ") +
                                 std::strerror(errno));
      }
      p += n;
      count -= static_cast<std::size_t>(n);
    }
  }
  std::size_t Read(void*, std::size_t) override { return 0; }
  int64_t Position() const override { return 0; }
  void SetPosition(int64_t) override {}
  int64_t Size() const override { return 0; }

 private:
  int fd_;
};

}  // namespace tandor::cli
