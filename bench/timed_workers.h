#pragma once
// How the raw baselines load the database: one operation repeated on many
// threads at once for a given time. Each thread warms up first; then all
// start together and each repeats its operation until the time is up or any
// operation anywhere fails.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// Worker `worker`'s n-th operation (warm-up included): true when it did what
// it should; otherwise false with the reason in `failure`.
using TimedOperation = std::function<bool(std::size_t worker, std::size_t n, std::string& failure)>;

struct TimedRun {
  double seconds = 0;               // the time measured
  std::vector<std::int64_t> nanos;  // the duration of each operation measured
  std::string failure;              // the first failure seen; empty when none
};

namespace detail {

using Clock = std::chrono::steady_clock;

struct TimedWorker {
  std::size_t done = 0;
  std::vector<std::int64_t> nanos;
  std::string failure;
};

inline void RunTimedWorker(std::size_t index, TimedWorker& w, const TimedOperation& op, int warm_up,
                           std::latch& ready, const Clock::time_point& start, const Clock::time_point& stop,
                           std::atomic<bool>& failed) {
  auto once = [&] { return op(index, w.done++, w.failure); };
  for (int i = 0; i < warm_up && w.failure.empty(); ++i) once();
  ready.arrive_and_wait();
  std::this_thread::sleep_until(start);
  while (w.failure.empty() && !failed.load(std::memory_order_relaxed)) {
    Clock::time_point begun = Clock::now();
    if (begun >= stop) break;
    if (!once()) break;
    w.nanos.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - begun).count());
  }
  if (!w.failure.empty()) failed = true;
}

}  // namespace detail

inline TimedRun RunTimed(std::size_t threads, long seconds, int warm_up_per_thread, const TimedOperation& op) {
  using detail::Clock;
  std::vector<detail::TimedWorker> workers(threads);
  std::latch ready(static_cast<std::ptrdiff_t>(threads) + 1);
  std::atomic<bool> failed = false;
  Clock::time_point start, stop;
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < threads; ++i) {
    running.emplace_back(detail::RunTimedWorker, i, std::ref(workers[i]), std::cref(op), warm_up_per_thread,
                         std::ref(ready), std::cref(start), std::cref(stop), std::ref(failed));
  }
  start = Clock::now() + std::chrono::milliseconds(100);
  stop = start + std::chrono::seconds(seconds);
  ready.arrive_and_wait();
  for (auto& t : running) t.join();

  TimedRun run;
  run.seconds = std::chrono::duration<double>(stop - start).count();
  for (const auto& w : workers) {
    if (run.failure.empty()) run.failure = w.failure;
    run.nanos.insert(run.nanos.end(), w.nanos.begin(), w.nanos.end());
  }
  return run;
}

}  // namespace bench
