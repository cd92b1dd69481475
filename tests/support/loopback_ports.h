#pragma once
// TCP ports on the loopback address, for tests that start servers of their
// own (the server program, MariaDB, Redis, a cluster).
namespace support {

// A port that nothing listens on just now (the system's pick).
unsigned short FreePort();

// The first of `count` consecutive ports that nothing uses just now, below
// the system's range for outgoing connections; the test fails, and 0 comes
// back, when none are found.
unsigned short FreePorts(int count);

// Whether a connection to the port is taken, or refused.
bool Accepts(unsigned short port);
bool ConnectionRefused(unsigned short port);

}  // namespace support
