#include "util/log.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// Gathers standard output and writes it from a thread of its own: the first
// text after a write wakes the thread, which waits kBatchWindow for more and
// then writes all of it at once. Text past kMaxPending is written by the
// caller straight away, so memory stays bounded when output cannot keep up.
class StdoutBatcher {
 public:
  static StdoutBatcher& Instance() {
    // Never destroyed: other threads may still write while the process exits.
    static StdoutBatcher* const batcher = new StdoutBatcher();
    return *batcher;
  }

  void Append(std::string_view text) {
    std::unique_lock lock(mutex_);
    const bool was_empty = pending_.empty();
    pending_.append(text);
    if (pending_.size() >= kMaxPending) {
      lock.unlock();
      Flush();
    } else if (was_empty) {
      lock.unlock();
      text_waiting_.notify_one();
    }
  }

  // Batches leave in the order they were gathered: the writing lock is held
  // from taking a batch until it is written.
  void Flush() {
    std::lock_guard writing(writing_);
    std::string batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(pending_);
    }
    WriteAll(STDOUT_FILENO, batch);
  }

 private:
  static constexpr auto kBatchWindow = std::chrono::milliseconds(5);
  static constexpr std::size_t kMaxPending = 1 << 20;

  StdoutBatcher() {
    std::thread([this] { Run(); }).detach();
    std::atexit([] { Instance().Flush(); });
  }

  void Run() {
    std::unique_lock lock(mutex_);
    while (true) {
      text_waiting_.wait(lock, [this] { return !pending_.empty(); });
      lock.unlock();
      std::this_thread::sleep_for(kBatchWindow);
      Flush();
      lock.lock();
    }
  }

  std::mutex mutex_;  // guards pending_
  std::condition_variable text_waiting_;
  std::string pending_;
  std::mutex writing_;
};

}  // namespace

void Log(std::string_view text) {
  std::string line = FormatLogStamp(Time::Now()) + " " + std::string(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  WriteStderr(line);
}

void WriteStderr(std::string_view text) {
  FlushStdout();
  WriteAll(STDERR_FILENO, text);
}

void WriteStdout(std::string_view text) { StdoutBatcher::Instance().Append(text); }

void FlushStdout() { StdoutBatcher::Instance().Flush(); }

}  // namespace util
