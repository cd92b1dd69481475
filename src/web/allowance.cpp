#include "web/allowance.h"

namespace web {

Allowance::Share Allowance::Take(std::uint64_t amount) {
  std::uint64_t used = in_use_->load();
  do {
    if (amount > capacity_ - used) return nullptr;
  } while (!in_use_->compare_exchange_weak(used, used + amount));
  return Share(in_use_.get(), [amount, in_use = in_use_](void*) { in_use->fetch_sub(amount); });
}

}  // namespace web
