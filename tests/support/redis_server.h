#pragma once
// A Redis server of one test's own: the redis-server program as a child
// process on a free loopback port, with a temporary directory and no
// persistence, stopped by its pid.
#include <sys/types.h>

#include <string>

namespace support {

class RedisServer {
 public:
  // Starts it (with a password when one is given); Start() tells whether it answers.
  explicit RedisServer(std::string password = "");
  ~RedisServer();  // kills it and removes its directory
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // Starts it again on the same port; true once it accepts connections.
  bool Start();
  // Kills it at once (SIGKILL) and waits for it to end.
  void Kill();

  // Runs redis-cli with these arguments against it; true when it succeeds.
  bool Cli(const std::string& arguments) const;

  unsigned short port() const { return port_; }
  bool running() const { return pid_ > 0; }
  // redis://[:password@]127.0.0.1:port/0
  std::string Url() const;

 private:
  std::string dir_;
  std::string password_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace support
