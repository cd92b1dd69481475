#pragma once
// The process's limit on open file descriptors.
#include <cstdint>

namespace util {

// Raises the soft limit to the hard limit; returns the soft limit in force
// afterwards.
std::uint64_t RaiseOpenFileLimit();

}  // namespace util
