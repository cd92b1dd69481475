/*
 * Finds loopback ports by binding to them and tests them by connecting, closing each socket again
 * before returning. A port found here is therefore not reserved: another process may take it
 * before the caller does.
 */
#include "support/loopback_ports.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <random>

namespace support {

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

bool Bindable(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

// 0: connected; else the connect's errno.
int Connect(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(port);
  // errno is saved before close(), which could overwrite it.
  const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

unsigned short FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 makes bind() choose a free port, which getsockname() then reads back.
  sockaddr_in addr = Loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Below the range the system takes ports for outgoing connections from, so
// that no client connection takes one of them between now and their use.
unsigned short FreePorts(int count) {
  // Stays at 32768 if the file cannot be opened.
  int lowest_ephemeral = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> lowest_ephemeral;
  std::mt19937 random(std::random_device{}());
  // With 32768 and a count of 6 the first port is at most 32761, so the last is at most 32766. The
  // max() keeps the upper bound above the lower one.
  std::uniform_int_distribution<int> pick(10000, std::max(10001, lowest_ephemeral - count - 1));
  for (int tries = 0; tries < 200; ++tries) {
    const auto first = static_cast<unsigned short>(pick(random));
    bool all = true;
    for (int i = 0; i < count && all; ++i) all = Bindable(static_cast<unsigned short>(first + i));
    if (all) return first;
  }
  ADD_FAILURE() << "no " << count << " consecutive free ports";
  return 0;
}

bool Accepts(unsigned short port) { return Connect(port) == 0; }

// Not the opposite of Accepts(): any other connect error makes both return false.
bool ConnectionRefused(unsigned short port) { return Connect(port) == ECONNREFUSED; }

}  // namespace support
