#pragma once
// The process's output. The process log goes to standard error, each line
// prefixed with the local date and time ("2024/03/09 14:05:07 "), written
// whole and at once. Standard output carries the request log and the
// database diagnostics, which a busy server writes many times a second: that
// text is gathered in memory and written in batches, each within a few
// milliseconds of its first line, in the order it was given.
#include <string>
#include <string_view>

namespace util {

// One log line; a final line feed is added when the text lacks one.
void Log(std::string_view text);

// Writes text to standard error in one piece, after any standard output
// still waiting, so that a terminal shows both in the order they happened.
void WriteStderr(std::string_view text);

// Queues text for standard output; one call's text is never split or
// interleaved with another's.
void WriteStdout(std::string_view text);
// Writes all queued standard output now. Also done at exit() and, through
// FlushOutputWhenTerminated, when the process is interrupted or terminated.
void FlushStdout();

}  // namespace util
