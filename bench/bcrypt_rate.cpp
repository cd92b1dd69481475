// The raw rate of bcrypt password checks, the work that dominates a sign-in:
// every thread checks the same password against one cost-10 "$2a$" hash, as
// the sign-in handler does, for a fixed time.
//
//   bcrypt_rate [--threads <hardware threads>] [--seconds 10]
//
// Prints one line:
//   bcrypt_rate threads=N seconds=S verifies=V rate=V/S
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "util/password.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPassword = "benchpass1";

// Checks until the stop time; the number of checks, or -1 when one failed.
long CheckUntil(const std::string& hash, std::latch& ready, const Clock::time_point& stop,
                std::atomic<bool>& failed) {
  ready.arrive_and_wait();
  long checks = 0;
  while (Clock::now() < stop && !failed.load(std::memory_order_relaxed)) {
    if (!util::CheckPassword(kPassword, hash)) {
      failed = true;
      return -1;
    }
    ++checks;
  }
  return checks;
}

}  // namespace

int main(int argc, char** argv) {
  const long hardware = std::max(1u, std::thread::hardware_concurrency());
  auto options = bench::Options::Parse(argc, argv, {{"threads", hardware}, {"seconds", 10}});
  if (!options) return 2;
  const long threads = options->Get("threads");
  const long seconds = options->Get("seconds");

  const std::optional<std::string> hash = util::HashPassword(kPassword);
  if (!hash || !hash->starts_with("$2a$10$")) {
    std::fprintf(stderr, "could not make a cost-10 \"$2a$\" hash\n");
    return 1;
  }

  std::latch ready(threads + 1);
  std::atomic<bool> failed = false;
  Clock::time_point start, stop;
  std::vector<long> counts(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> running;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    running.emplace_back([&, i] { counts[i] = CheckUntil(*hash, ready, stop, failed); });
  }
  start = Clock::now();
  stop = start + std::chrono::seconds(seconds);
  ready.arrive_and_wait();
  for (auto& t : running) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

  long verifies = 0;
  for (long c : counts) {
    if (c < 0) {
      std::fprintf(stderr, "the password did not match its own hash\n");
      return 1;
    }
    verifies += c;
  }
  std::printf("bcrypt_rate threads=%ld seconds=%.2f verifies=%ld rate=%.2f\n", threads, elapsed,
              verifies, static_cast<double>(verifies) / elapsed);
  return 0;
}
