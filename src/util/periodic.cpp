/*
 * Runs the job with the mutex released, so the destructor can set the stop flag during a pass,
 * then waits in join for that pass to end.
 */
#include "util/periodic.h"

namespace util {

PeriodicJob::PeriodicJob(std::chrono::milliseconds period, std::function<void()> pass)
    : period_(period), pass_(std::move(pass)), thread_([this] { Run(); }) {}

PeriodicJob::~PeriodicJob() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PeriodicJob::Run() {
  auto next = std::chrono::steady_clock::now() + period_;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_until(lock, next, [this] { return stopping_; })) {
    lock.unlock();
    pass_();
    lock.lock();
    // Counted from the planned time, so a pass's duration does not shift the schedule.
    next += period_;
  }
}

}  // namespace util
