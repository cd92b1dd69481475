/*
 * Lends out connections under a count of slots: Acquire and Ping take a slot and perhaps an idle
 * connection under the mutex, do the slow network work unlocked, and give both back through
 * Return. A Lease does the same on destruction through its raw pool pointer, so the pool must
 * outlive its leases.
 */
#include "db/pool.h"

namespace db {

namespace {
// A connection that sat idle this long is pinged before use: the server may
// have restarted meanwhile.
constexpr auto kCheckAfterIdle = std::chrono::seconds(2);
}  // namespace

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    // The connection held so far goes back first; overwriting it would close it and leave its slot
    // counted as leased.
    Release();
    pool_ = other.pool_;
    conn_ = std::move(other.conn_);
    other.pool_ = nullptr;
  }
  return *this;
}

Lease::~Lease() { Release(); }

void Lease::Release() {
  if (pool_) pool_->Return(std::move(conn_));
  pool_ = nullptr;
}

Result<std::unique_ptr<Pool>> Pool::Open(const Settings& settings, std::size_t size) {
  auto first = Connection::Open(settings);
  if (!first.ok()) return first.error();
  std::unique_ptr<Pool> pool(new Pool(settings, size));
  pool->idle_.push_back(std::move(first.value()));
  return pool;
}

Result<Lease> Pool::Acquire() {
  std::unique_ptr<Connection> conn;
  {
    std::unique_lock lock(mutex_);
    if (leased_ >= size_) WaitForFree(lock);
    ++leased_;
    if (!idle_.empty()) {
      // The last one returned is reused first, so it is the least likely to need a ping.
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // From here on this thread holds a slot; connecting happens outside the lock.
  if (conn && std::chrono::steady_clock::now() - conn->LastUsed() > kCheckAfterIdle && !conn->Ping()) {
    conn.reset();
  }
  if (!conn) {
    auto opened = Connection::Open(settings_);
    if (!opened.ok()) {
      // Gives the slot back without a connection; otherwise each failed connect would shrink the
      // pool by one.
      Return(nullptr);
      return opened.error();
    }
    conn = std::move(opened.value());
  }
  return Lease(this, std::move(conn));
}

Pool::PingOutcome Pool::Ping() {
  std::unique_ptr<Connection> conn;
  {
    std::lock_guard lock(mutex_);
    if (leased_ >= size_) return PingOutcome::kBusy;
    ++leased_;
    if (!idle_.empty()) {
      conn = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  // A connection that broke (the server restarted) is replaced by a fresh one.
  if (conn && !conn->Ping()) conn.reset();
  if (!conn) {
    auto opened = Connection::Open(settings_);
    if (opened.ok()) conn = std::move(opened.value());
  }
  // Read before the move below empties conn.
  const bool answered = conn != nullptr;
  Return(std::move(conn));
  return answered ? PingOutcome::kAnswered : PingOutcome::kUnreachable;
}

void Pool::WaitForFree(std::unique_lock<std::mutex>& lock) {
  auto started = std::chrono::steady_clock::now();
  ++waits_;
  ++waiting_;
  // The condition is checked again after each wake-up, as another thread may have taken the slot
  // first.
  available_.wait(lock, [&] { return leased_ < size_; });
  --waiting_;
  waited_ += std::chrono::steady_clock::now() - started;
}

Pool::Usage Pool::CurrentUsage() const {
  std::lock_guard lock(mutex_);
  return Usage{leased_, waiting_, waits_, waited_};
}

void Pool::Return(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    --leased_;
    // A broken connection is not kept, but its slot is freed all the same.
    if (conn && conn->Healthy()) idle_.push_back(std::move(conn));
  }
  available_.notify_one();
}

}  // namespace db
