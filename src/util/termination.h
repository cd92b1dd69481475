#pragma once
// Signals that end the process. Hanging up (SIGHUP) ends it at once, exactly
// as the signal's default action would; standard output that is still
// waiting is written first (given at most a second, in case nobody reads
// it). Terminating or interrupting it (SIGTERM, SIGINT) does the same unless
// a drain is given: then the first of them starts the drain and a second
// one, during the drain, ends the process at once. Signals the process was
// started with ignored (as under nohup, or for a background job) stay
// ignored.
#include <functional>

namespace util {

// Call first thing in main, before any other thread exists: the signals are
// blocked in every thread and taken by one thread of their own, which also
// runs `drain` (it must return soon: it only asks for the drain).
void FlushOutputWhenTerminated(std::function<void()> drain = {});

}  // namespace util
