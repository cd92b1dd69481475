#pragma once
// Interrupting, terminating or hanging up the process still ends it at once,
// exactly as the signal's default action would; standard output that is
// still waiting is written first (given at most a second, in case nobody
// reads it). Signals the process was started with
// ignored (as under nohup, or for a background job) stay ignored.
namespace util {

// Call first thing in main, before any other thread exists: the signals are
// blocked in every thread and taken by one thread of their own.
void FlushOutputWhenTerminated();

}  // namespace util
