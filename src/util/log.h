#pragma once
// The process log: standard error, each line prefixed with the local date and
// time ("2024/03/09 14:05:07 "), written whole.
#include <string>
#include <string_view>

namespace util {

// One log line; a final line feed is added when the text lacks one.
void Log(std::string_view text);

// Writes text to standard error in one piece.
void WriteStderr(std::string_view text);
// Writes text to standard output in one piece.
void WriteStdout(std::string_view text);

}  // namespace util
