/*
 * Starts the server program with fork and execve, follows it by its pid, and collects its output
 * in a temporary file. WaitForExit() is where a test learns of the end: it stores the status in
 * wait_status_, which WaitUntilServing(), Signal() and the destructor rely on to tell whether the
 * process is still there.
 */
#include "support/server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/http_client.h"
#include "support/loopback_ports.h"

extern char** environ;

namespace support {

ServerProcess::ServerProcess(std::vector<std::string> env, const std::string& working_dir) {
  port_ = FreePort();
  char name[] = "/tmp/server-process-XXXXXX";
  int out = ::mkstemp(name);
  output_file_ = name;
  std::vector<std::string> all;
  for (char** e = environ; *e; ++e) all.emplace_back(*e);
  all.push_back("PORT=" + std::to_string(port_));
  for (auto& e : env) all.push_back(std::move(e));
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
    // Statuses 126 and 127 mark a child that never became the server: the directory could not be
    // entered, or the program not run.
    if (::chdir(working_dir.c_str()) != 0) ::_exit(126);
    std::vector<char*> envp;
    for (auto& e : all) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(EVENTS_API_BINARY), nullptr};
    ::execve(EVENTS_API_BINARY, argv, envp.data());
    ::_exit(127);
  }
  ::close(out);
}

ServerProcess::~ServerProcess() {
  // Once the child is reaped its pid may pass to another process, so a stored status rules out the
  // kill.
  if (pid_ > 0 && !wait_status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::unlink(output_file_.c_str());
}

bool ServerProcess::WaitUntilServing(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // A zero timeout looks just once, so a server that died at startup ends the wait early.
    if (WaitForExit(std::chrono::milliseconds(0))) return false;
    try {
      if (Request(port_, "GET", "/healthz").status == 200) return true;
    } catch (const std::exception&) {  // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void ServerProcess::Signal(int signal_number) {
  if (pid_ > 0 && !wait_status_) ::kill(pid_, signal_number);
}

std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!wait_status_) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid() hands out a child's status only once; later calls return this copy.
      wait_status_ = status;
      break;
    }
    // Checked after waitpid(), so that even a zero timeout notices a process that has ended.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return wait_status_;
}

std::string ServerProcess::Output() const {
  std::ifstream in(output_file_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace support
