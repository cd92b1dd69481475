#pragma once
// Runs a job every period on its own thread; the first pass comes one full
// period after the start, not at the start.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace util {

class PeriodicJob {
 public:
  PeriodicJob(std::chrono::milliseconds period, std::function<void()> pass);
  ~PeriodicJob();  // stops the job (the process itself never does)
  PeriodicJob(const PeriodicJob&) = delete;
  PeriodicJob& operator=(const PeriodicJob&) = delete;

 private:
  void Run();
  std::chrono::milliseconds period_;
  std::function<void()> pass_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace util
