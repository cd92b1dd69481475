#pragma once
// A fixed amount shared by many holders: bytes of request bodies held in
// memory across all connections, or open connections. A holder takes its
// share before it uses it and gives it back when the share goes away; a
// holder that finds too little left is refused rather than made to wait.
#include <atomic>
#include <cstdint>
#include <memory>

namespace web {

class Allowance {
 public:
  explicit Allowance(std::uint64_t capacity) : capacity_(capacity) {}
  Allowance(const Allowance&) = delete;
  Allowance& operator=(const Allowance&) = delete;

  // A share, given back when its last copy goes away; it may outlive the
  // allowance.
  using Share = std::shared_ptr<void>;

  // nullptr when fewer than `amount` are left.
  Share Take(std::uint64_t amount);
  std::uint64_t InUse() const { return in_use_->load(); }
  std::uint64_t Capacity() const { return capacity_; }

 private:
  const std::uint64_t capacity_;
  std::shared_ptr<std::atomic<std::uint64_t>> in_use_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace web
