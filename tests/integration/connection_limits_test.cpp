// The server under a low limit on open descriptors, in a child process of
// its own: more idle connections than it may hold neither stop it from
// serving nor make it spin.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/file_limit.h"
#include "web/engine.h"
#include "web/server.h"

namespace {

// Serves GET /ping with the descriptor limit `at_start`, lowered to
// `later` (when given) once the server listens; sends its port through `out`
// and its standard error to `log`.
[[noreturn]] void ServeInChild(int out, int log, rlimit at_start, std::optional<rlim_t> later) {
  if (::dup2(log, STDERR_FILENO) < 0) ::_exit(6);
  if (::setrlimit(RLIMIT_NOFILE, &at_start) != 0) ::_exit(3);
  web::Engine engine;
  engine.GET("/ping", {[](web::Context& c) { c.Text(200, "text/plain", "pong"); }});
  web::Server server(engine, 1, 2, 0);
  std::uint16_t port = server.Listen("127.0.0.1", 0);
  server.Start();
  if (later) {
    rlimit lowered{*later, at_start.rlim_max};
    if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0) ::_exit(5);
  }
  if (::write(out, &port, sizeof port) != sizeof port) ::_exit(4);
  server.Wait();
  ::_exit(0);
}

// The server in a child process, killed when this goes away.
class ServerChild {
 public:
  ServerChild(rlimit at_start, std::optional<rlim_t> later = std::nullopt) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    char log_name[] = "/tmp/connection_limits_log_XXXXXX";
    int log = ::mkstemp(log_name);
    log_name_ = log_name;
    pid_ = ::fork();
    if (pid_ == 0) ServeInChild(fds[1], log, at_start, later);
    ::close(log);
    ::close(fds[1]);
    if (::read(fds[0], &port_, sizeof port_) != sizeof port_) port_ = 0;
    ::close(fds[0]);
  }
  ~ServerChild() {
    ::unlink(log_name_.c_str());
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ServerChild(const ServerChild&) = delete;
  ServerChild& operator=(const ServerChild&) = delete;

  std::uint16_t port() const { return port_; }

  // How many lines of the child's standard error hold `text`.
  int LogLines(const std::string& text) const {
    std::ifstream in(log_name_);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) count += line.find(text) != std::string::npos;
    return count;
  }

  // CPU seconds the child has used (user and system).
  double CpuSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // from the third field on
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
    }
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // The soft limit on open files in force in the child.
  std::string OpenFileLimit() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/limits");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Max open files", 0) == 0) {
        std::istringstream words(line.substr(14));
        std::string soft;
        words >> soft;
        return soft;
      }
    }
    return "";
  }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
  std::string log_name_;
};

int Connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct Outcome {
  std::string received;
  bool closed = false;  // the server closed the connection (rather than leaving it hanging)
};

// Sends a request (if any) and reads until the server closes or 3 s pass.
Outcome Exchange(int fd, const std::string& request) {
  if (!request.empty()) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Outcome out;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.received.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::vector<int> ConnectMany(std::uint16_t port, std::size_t count) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = Connect(port);
    if (fd >= 0) fds.push_back(fd);
  }
  return fds;
}

void CloseAll(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// CPU seconds the child uses in one second while nothing is asked of it.
double IdleCpu(const ServerChild& child) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  double before = child.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return child.CpuSeconds() - before;
}

const std::string kPing = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kLastPing = "GET /ping HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// Opens `count` connections and leaves them idle; meanwhile the server must
// use little CPU and log `line` once, and still serve the first connection.
std::vector<int> OpenIdleConnections(const ServerChild& child, std::size_t count, const std::string& line) {
  std::vector<int> idle = ConnectMany(child.port(), count);
  EXPECT_EQ(idle.size(), count);
  double cpu = IdleCpu(child);
  EXPECT_LT(cpu, 0.3) << "the server used " << cpu << " s of CPU in a second beside " << count << " idle connections";
  EXPECT_EQ(child.LogLines(line), 1) << line;
  if (idle.empty()) return idle;
  Outcome first = Exchange(idle.front(), kPing);
  EXPECT_NE(first.received.find("pong"), std::string::npos) << first.received;
  return idle;
}

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  // This process's own side needs more than the child may have.
  static void SetUpTestSuite() { util::RaiseOpenFileLimit(); }
};

TEST_F(ConnectionLimitsTest, ConnectionsPastTheCapAreClosedAtOnceAndTheRestServed) {
  ServerChild child(rlimit{512, 1024});
  ASSERT_NE(child.port(), 0);
  EXPECT_EQ(child.OpenFileLimit(), "1024");  // raised to the hard limit

  std::vector<int> idle =
      OpenIdleConnections(child, 1100, "Connection limit of 448 reached; closing new connections until some end");
  ASSERT_GT(idle.size(), 1024u);

  int late = Connect(child.port());
  ASSERT_GE(late, 0);
  Outcome refused = Exchange(late, "");
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.received, "");
  ::close(late);

  // Once connections close, new clients are served again.
  std::vector<int> first_ones(idle.begin(), idle.begin() + 200);
  idle.erase(idle.begin(), idle.begin() + 200);
  CloseAll(first_ones);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int fresh = Connect(child.port());
  ASSERT_GE(fresh, 0);
  Outcome served = Exchange(fresh, kLastPing);
  EXPECT_NE(served.received.find("pong"), std::string::npos) << served.received;
  ::close(fresh);
  CloseAll(idle);
}

// Out of descriptors below the cap (here the limit drops after start): the
// server waits between attempts to accept instead of retrying in a loop,
// and takes the waiting clients in as descriptors free up.
TEST_F(ConnectionLimitsTest, OutOfDescriptorsTheServerBacksOff) {
#ifdef EVENTS_ADDRESS_SANITIZER
  // The sanitizer runtime needs descriptors of its own (it checks that a
  // vtable is readable through a pipe), so in a process out of them it
  // reports sound virtual calls as faults.
  GTEST_SKIP() << "needs free file descriptors in a sanitizer build";
#endif
  ServerChild child(rlimit{1024, 1024}, 64);
  ASSERT_NE(child.port(), 0);

  std::vector<int> idle =
      OpenIdleConnections(child, 200, "Accepting a connection failed: Too many open files; retrying every 50 ms");
  ASSERT_EQ(idle.size(), 200u);

  int last = idle.back();
  idle.pop_back();
  CloseAll(idle);
  Outcome served = Exchange(last, kLastPing);
  EXPECT_NE(served.received.find("pong"), std::string::npos) << served.received;
  ::close(last);
}

}  // namespace
