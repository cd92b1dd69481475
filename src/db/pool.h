#pragma once
// A fixed-size pool of connections, safe for concurrent use. A lease returns
// its connection when it goes out of scope; a connection that broke is
// dropped and a fresh one is opened on a later lease, so the pool heals by
// itself once the database is back.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "db/connection.h"

namespace db {

class Pool;

class Lease {
 public:
  Lease() = default;
  Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::move(other.conn_)) { other.pool_ = nullptr; }
  Lease& operator=(Lease&& other) noexcept;
  ~Lease();

  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  explicit operator bool() const { return conn_ != nullptr; }

 private:
  friend class Pool;
  Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
  void Release();
  Pool* pool_ = nullptr;
  std::unique_ptr<Connection> conn_;
};

class Pool {
 public:
  // Opens the first connection at once (so a wrong setting fails here); the
  // others are opened when first needed.
  static Result<std::unique_ptr<Pool>> Open(const Settings& settings, std::size_t size);

  // Waits for a free connection (only under overload), opening or reopening
  // one when needed; the error when the database cannot be reached.
  Result<Lease> Acquire();

  std::size_t Size() const { return size_; }

  // Whether the database answers, asked without waiting for a connection:
  // a ping on an idle one (or on a fresh one when none is open), or kBusy
  // when every connection is in use.
  enum class PingOutcome { kAnswered, kUnreachable, kBusy };
  PingOutcome Ping();
  // How busy the pool is: connections leased now, callers waiting for one
  // now, and since the start the acquisitions that had to wait and their
  // time waited in all. Counted only when a caller waits, so it costs
  // nothing while connections are free.
  struct Usage {
    std::size_t in_use = 0;
    std::size_t waiting = 0;
    std::uint64_t waits = 0;
    std::chrono::nanoseconds waited{0};
  };
  Usage CurrentUsage() const;

 private:
  friend class Lease;
  Pool(Settings settings, std::size_t size) : settings_(std::move(settings)), size_(size) {}
  void WaitForFree(std::unique_lock<std::mutex>& lock);
  void Return(std::unique_ptr<Connection> conn);

  const Settings settings_;
  const std::size_t size_;
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t leased_ = 0;
  std::size_t waiting_ = 0;
  std::uint64_t waits_ = 0;
  std::chrono::nanoseconds waited_{0};
};

}  // namespace db
