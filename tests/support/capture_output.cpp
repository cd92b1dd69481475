#include "support/capture_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace support {

CaptureOutput::CaptureOutput(int fd) : fd_(fd) {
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
