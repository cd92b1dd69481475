#include "util/termination.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "util/log.h"

namespace util {

namespace {

bool HandledByDefault(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_DFL;
}

// A reader that stopped reading standard output must not keep the process
// alive: the waiting output gets this long to be written.
constexpr auto kFlushLimit = std::chrono::seconds(1);

// Writes the waiting output, then lets the signal do what it would have done.
[[noreturn]] void EndByDefaultAction(int signal_number) {
  auto written = std::make_shared<std::promise<void>>();
  std::future<void> done = written->get_future();
  std::thread([written] {
    FlushStdout();
    written->set_value();
  }).detach();
  done.wait_for(kFlushLimit);
  ::signal(signal_number, SIG_DFL);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);
  std::_Exit(128 + signal_number);  // not reached: the default action ends the process
}

bool StartsDrain(int signal_number) { return signal_number == SIGTERM || signal_number == SIGINT; }

}  // namespace

void FlushOutputWhenTerminated(std::function<void()> drain) {
  sigset_t watched;
  sigemptyset(&watched);
  bool any = false;
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    if (!HandledByDefault(signal_number)) continue;
    sigaddset(&watched, signal_number);
    any = true;
  }
  if (!any) return;
  pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  std::thread([watched, drain = std::move(drain)] {
    bool draining = false;
    for (;;) {
      int received = 0;
      if (sigwait(&watched, &received) != 0) continue;
      if (!drain || draining || !StartsDrain(received)) EndByDefaultAction(received);
      draining = true;
      drain();
    }
  }).detach();
}

}  // namespace util
