#pragma once
// The server program itself, started as a child process on a free port with
// settings of the test's choosing, for tests of what only a whole process
// shows: signals, exit statuses, several instances side by side.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_ports.h"

namespace support {

class ServerProcess {
 public:
  // Starts the program with the test's environment plus `env` ("NAME=value"
  // each) and PORT set to a free port, in `working_dir`; its standard output
  // and error go to a file that Output() reads.
  ServerProcess(std::vector<std::string> env, const std::string& working_dir);
  // Kills the process if it still runs.
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  unsigned short Port() const { return port_; }
  // Waits until GET /healthz answers 200; false when the process ended or
  // the timeout passed first.
  bool WaitUntilServing(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void Signal(int signal_number);
  // The wait status (as from waitpid) once the process has ended, or
  // nothing when it still runs after the timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  std::string Output() const;

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string output_file_;
  std::optional<int> wait_status_;
};

}  // namespace support
