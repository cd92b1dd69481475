#pragma once
// A fixed amount shared by many holders: bytes of request bodies held in
// memory or on disk across all connections, or open connections. A holder
// takes its share before it uses it and gives it back when the share goes
// away; a holder that finds too little left is refused rather than made to
// wait.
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

  // A share that grows as its holder needs more (a body as its bytes
  // arrive); all of it is given back when it goes away. It may outlive the
  // allowance.
  class Growing {
   public:
    Growing() = default;
    Growing(Growing&& other) noexcept { *this = std::move(other); }
    Growing& operator=(Growing&& other) noexcept;
    ~Growing() { Release(); }

    // Holds `total` in all; false (holding what it held) when the rest is
    // not left.
    bool GrowTo(std::uint64_t total);
    std::uint64_t held() const { return held_; }

   private:
    friend class Allowance;
    Growing(std::shared_ptr<std::atomic<std::uint64_t>> in_use, std::uint64_t capacity)
        : in_use_(std::move(in_use)), capacity_(capacity) {}
    void Release();

    std::shared_ptr<std::atomic<std::uint64_t>> in_use_;
    std::uint64_t capacity_ = 0;
    std::uint64_t held_ = 0;
  };

  // nullptr when fewer than `amount` are left.
  Share Take(std::uint64_t amount);
  // A share holding nothing yet.
  Growing Start() { return Growing(in_use_, capacity_); }
  std::uint64_t InUse() const { return in_use_->load(); }
  std::uint64_t Capacity() const { return capacity_; }

 private:
  // Adds `amount` to `in_use` unless that would pass `capacity`.
  static bool Add(std::atomic<std::uint64_t>& in_use, std::uint64_t capacity, std::uint64_t amount);

  const std::uint64_t capacity_;
  std::shared_ptr<std::atomic<std::uint64_t>> in_use_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace web
