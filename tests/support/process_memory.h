#pragma once
// The memory of this test process, which also runs the server: a peak taken
// while a client that keeps nothing talks to the server shows what the
// server held.
#include <fstream>
#include <string>

namespace support {

// A figure of /proc/<process>/status in KiB (VmRSS, VmHWM, ...); -1 when
// absent. `process` is a process id, or "self".
inline long ProcessStatusKiB(const std::string& key, const std::string& process = "self") {
  std::ifstream in("/proc/" + process + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

// Whether memory figures tell what the server holds: AddressSanitizer keeps
// freed blocks in quarantine and adds memory of its own, so in its build
// tests check what they measure only where this is true.
#ifdef EVENTS_ADDRESS_SANITIZER
inline constexpr bool kMemoryFiguresHold = false;
#else
inline constexpr bool kMemoryFiguresHold = true;
#endif

// Restarts the peak (VmHWM) from the present resident size.
inline void RestartPeakMemory(const std::string& process = "self") {
  std::ofstream("/proc/" + process + "/clear_refs") << "5";
}

}  // namespace support
