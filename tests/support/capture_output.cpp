/*
 * Points a descriptor at a temporary file with dup2 and keeps a duplicate of the old target, so
 * what is written can be read back by path. WaitFor() polls the file while the capture goes on;
 * Finish() switches back, reads it and deletes it.
 */
#include "support/capture_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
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
  // The destructor calls this again after an explicit Finish(), when saved_ is closed and the file
  // is gone, so the kept text is returned.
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

namespace {

int Occurrences(const std::string& haystack, const std::string& needle) {
  int n = 0;
  // The search resumes one character on, so overlaps count: "aa" occurs twice in "aaa".
  for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace

std::string CaptureOutput::WaitFor(const std::string& text, int times, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string written;
  while (true) {
    if (fd_ == 1) util::FlushStdout();
    std::ifstream in(path_);
    std::stringstream buffer;
    buffer << in.rdbuf();
    written = buffer.str();
    // A timeout looks like success here, so the caller has to check the text.
    if (Occurrences(written, text) >= times || std::chrono::steady_clock::now() >= deadline) return written;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace support
