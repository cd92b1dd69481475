#include "support/capture_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "util/log.h"

namespace support {

// Standard output the process has queued goes out before the descriptor is
// switched, and what was queued meanwhile before it is switched back.
CaptureOutput::CaptureOutput(int fd) : fd_(fd) {
  util::FlushStdout();
  char name[] = "/tmp/capture-XXXXXX";
  int tmp = mkstemp(name);
  path_ = name;
  saved_ = dup(fd_);
  dup2(tmp, fd_);
  close(tmp);
}

CaptureOutput::~CaptureOutput() { Finish(); }

std::string CaptureOutput::Finish() {
  if (finished_) return text_;
  finished_ = true;
  util::FlushStdout();
  dup2(saved_, fd_);
  close(saved_);
  std::ifstream in(path_);
  std::stringstream buffer;
  buffer << in.rdbuf();
  text_ = buffer.str();
  unlink(path_.c_str());
  return text_;
}

}  // namespace support
