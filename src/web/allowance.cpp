/*
 * Counts what is taken in one shared atomic, which shares keep alive and subtract from when they
 * end.
 */
#include "web/allowance.h"

#include <utility>

namespace web {

bool Allowance::Add(std::atomic<std::uint64_t>& in_use, std::uint64_t capacity, std::uint64_t amount) {
  std::uint64_t used = in_use.load();
  do {
    // The count never passes capacity, so this subtraction cannot wrap, while used + amount could
    // overflow. A failed exchange reloads `used`, and the test runs again on the fresh count.
    if (amount > capacity - used) return false;
  } while (!in_use.compare_exchange_weak(used, used + amount));
  return true;
}

Allowance::Share Allowance::Take(std::uint64_t amount) {
  if (!Add(*in_use_, capacity_, amount)) return nullptr;
  return Share(in_use_.get(), [amount, in_use = in_use_](void*) { in_use->fetch_sub(amount); });
}

Allowance::Growing& Allowance::Growing::operator=(Growing&& other) noexcept {
  if (this == &other) return *this;
  Release();
  in_use_ = std::move(other.in_use_);
  capacity_ = other.capacity_;
  held_ = std::exchange(other.held_, 0);
  return *this;
}

bool Allowance::Growing::GrowTo(std::uint64_t total) {
  if (total <= held_) return true;
  // Only the difference is taken: growing from 100 to 250 adds 150.
  if (!in_use_ || !Add(*in_use_, capacity_, total - held_)) return false;
  held_ = total;
  return true;
}

void Allowance::Growing::Release() {
  if (in_use_ && held_ > 0) in_use_->fetch_sub(held_);
  held_ = 0;
}

}  // namespace web
