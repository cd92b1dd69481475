#pragma once
// Captures what the process writes to a file descriptor (1 or 2) while the
// object lives.
#include <string>

namespace support {

class CaptureOutput {
 public:
  explicit CaptureOutput(int fd);
  ~CaptureOutput();
  // Restores the descriptor and returns what was written meanwhile.
  std::string Finish();
  // Waits up to `timeout_ms` until `text` has been written `times` times;
  // what was written so far.
  std::string WaitFor(const std::string& text, int times = 1, int timeout_ms = 5000);

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
  bool finished_ = false;
  std::string text_;
};

}  // namespace support
