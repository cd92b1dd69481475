#pragma once
// The HTTP server: a few I/O threads read requests asynchronously; each
// parsed request runs on a fixed-size handler pool, where steps and handlers
// may block on the database, and the handler thread sends the answer without
// waiting: what the socket cannot take at once is written from the I/O side.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/engine.h"

namespace web {

class Server {
 public:
  Server(const Engine& engine, std::size_t io_threads, std::size_t handler_threads);
  ~Server();

  // Binds and listens; the bound port (useful with port 0). Throws on failure.
  std::uint16_t Listen(const std::string& address, std::uint16_t port);
  // Starts the I/O threads and returns.
  void Start();
  // Blocks until Stop().
  void Wait();
  void Stop();

 private:
  void Accept();

  const Engine& engine_;
  std::size_t io_thread_count_;
  boost::asio::io_context io_;
  boost::asio::thread_pool handlers_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::vector<std::thread> io_threads_;
};

}  // namespace web
