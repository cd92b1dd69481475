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

 private:
  int fd_;
  int saved_ = -1;
  std::string path_;
  bool finished_ = false;
  std::string text_;
};

}  // namespace support
