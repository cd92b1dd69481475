#pragma once
// The server's drain: once it begins, every open connection is told so once
// (an HTTP connection answers the request it has begun and closes; a
// WebSocket connection closes with 1001), and the drain waits until every
// connection has finished or a deadline passes.
//
// A connection joins while it is open and leaves when its ticket goes (it
// has answered its last request and begun to close, or it is gone).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace web {

class Drain {
 public:
  // Held by a connection while it still has work; leaving is letting go of it.
  using Ticket = std::shared_ptr<void>;

  Drain() = default;
  Drain(const Drain&) = delete;
  Drain& operator=(const Drain&) = delete;

  // Registers a connection with what it does once the drain begins
  // (called once, from any thread: it must not block). A connection that
  // joins during the drain is told at once, on this thread.
  Ticket Join(std::function<void()> on_drain);

  // Tells every connection; later calls do nothing.
  void Begin();
  bool Draining() const;

  // Waits until no connection holds a ticket, or until `deadline`; the
  // number of connections still holding one.
  std::size_t WaitUntilDone(std::chrono::steady_clock::time_point deadline);
  std::size_t Open() const;

 private:
  // Shared with the tickets, which may outlive the server (a chat
  // connection's session is held by its hub).
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::atomic<bool> draining{false};  // set under the mutex, read without it
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> members;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace web
