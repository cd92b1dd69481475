#include "web/server.h"

#include <boost/asio/strand.hpp>

#include "web/session.h"
#include "web/threads.h"

namespace web {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Server::Server(const Engine& engine, std::size_t io_threads, std::size_t handler_threads)
    : engine_(engine),
      io_thread_count_(io_threads),
      io_(static_cast<int>(io_threads)),
      handlers_(handler_threads),
      acceptor_(asio::make_strand(io_)) {}

Server::~Server() {
  Stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  handlers_.join();
}

std::uint16_t Server::Listen(const std::string& address, std::uint16_t port) {
  tcp::endpoint endpoint(asio::ip::make_address(address), port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(false));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  Accept();
  return acceptor_.local_endpoint().port();
}

void Server::Accept() {
  acceptor_.async_accept(asio::make_strand(io_), [this](boost::system::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<Session>(std::move(socket), engine_, handlers_)->Start();
    }
    Accept();
  });
}

void Server::Start() {
  for (std::size_t i = 0; i < io_thread_count_; ++i) {
    io_threads_.emplace_back([this] {
      MarkIoThread();
      io_.run();
    });
  }
}

void Server::Wait() {
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
}

void Server::Stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ec;
    acceptor_.close(ec);
  });
  io_.stop();
}

}  // namespace web
