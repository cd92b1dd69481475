#include "util/log.h"

#include <unistd.h>

#include "util/time.h"

namespace util {

namespace {

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Log(std::string_view text) {
  std::string line = FormatLogStamp(Time::Now()) + " " + std::string(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteAll(STDERR_FILENO, line);
}

void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }
void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }

}  // namespace util
