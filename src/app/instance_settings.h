#pragma once
// What an instance takes of the machine and of the shared database, and how
// it leaves: its address and port, handler threads (one database connection each), how
// long a drain may take, and the uploads directory (which several instances
// may share). Each comes from Options when set there, else from the
// environment, else its default, which is one instance as it always ran.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/options.h"

namespace app {

struct InstanceSettings {
  std::string address = "::";  // LISTEN_ADDRESS, unless Options chose another address than the program's
  std::uint16_t port = 8080;   // PORT, unless Options chose another port than the program's
  std::size_t handler_threads = config::kReadHandlers;         // HANDLER_THREADS
  std::size_t write_handler_threads = config::kWriteHandlers;  // WRITE_HANDLER_THREADS (0: writes on the readers' threads)
  std::chrono::milliseconds drain_time = std::chrono::seconds(10);  // DRAIN_SECONDS
  std::string uploads_dir = "uploads";                          // UPLOADS_DIR

  std::size_t DatabaseConnections() const { return handler_threads + write_handler_threads; }
};

// The largest number of handler threads of either kind, and of seconds a
// drain may take.
inline constexpr std::size_t kMostHandlerThreads = 1024;
inline constexpr std::size_t kMostDrainSeconds = 3600;

struct InstanceSettingsOrError {
  InstanceSettings settings;
  std::string error;  // empty when every setting was usable; else names the variable
};
InstanceSettingsOrError InstanceSettingsFor(const Options& options);

}  // namespace app
