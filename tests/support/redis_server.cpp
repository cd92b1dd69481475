/*
 * Ties a redis-server child process to the object: the constructor makes a directory, picks a port
 * and calls Start(), and the destructor kills the child before removing that directory. The state
 * shared by Start() and Kill() is pid_: above zero there is a child to kill and reap, at -1
 * Start() may run again. Port and directory outlast a restart, so Url() stays the same.
 */
#include "support/redis_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "support/loopback_ports.h"

namespace support {

RedisServer::RedisServer(std::string password) : password_(std::move(password)) {
  char dir[] = "/tmp/redis-test-XXXXXX";
  if (!::mkdtemp(dir)) return;
  dir_ = dir;
  port_ = FreePort();
  Start();
}

RedisServer::~RedisServer() {
  Kill();
  if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
}

bool RedisServer::Start() {
  if (dir_.empty() || pid_ > 0) return false;
  std::vector<std::string> args = {"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                   "--dir", dir_, "--save", "", "--appendonly", "no",
                                   "--logfile", dir_ + "/redis.log", "--daemonize", "no",
                                   "--enable-debug-command", "local"};
  if (!password_.empty()) args.insert(args.end(), {"--requirepass", password_});
  pid_ = ::fork();
  if (pid_ == 0) {
    // execvp() wants a null-ended array; its pointers lead into args, which the child holds as its
    // own copy after the fork.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp("redis-server", argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) return false;
  // 200 tries with pauses of 25 ms give the server about five seconds.
  for (int i = 0; i < 200; ++i) {
    if (Accepts(port_)) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {  // it ended: the port was taken, say
      pid_ = -1;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // Too slow to answer: killing it puts pid_ back to -1, so a later Start() can try again.
  Kill();
  return false;
}

void RedisServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool RedisServer::Cli(const std::string& arguments) const {
  const std::string auth = password_.empty() ? "" : " --no-auth-warning -a " + password_;
  return std::system(("redis-cli -p " + std::to_string(port_) + auth + " " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

std::string RedisServer::Url() const {
  return "redis://" + (password_.empty() ? "" : ":" + password_ + "@") + "127.0.0.1:" + std::to_string(port_) + "/0";
}

}  // namespace support
