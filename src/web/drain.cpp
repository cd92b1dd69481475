/*
 * Keeps the callbacks of open connections in a map and hands out tickets whose release removes the
 * entry. Join and Begin test and set the flag under the same mutex, so a callback is either in the
 * map when Begin copies it or run by Join itself.
 */
#include "web/drain.h"

#include <vector>

namespace web {

Drain::Ticket Drain::Join(std::function<void()> on_drain) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->draining.load()) {
      id = ++state_->next_id;
      state_->members.emplace(id, std::move(on_drain));
    }
  }
  // Ids start at 1, so 0 means the drain had already begun and nothing was registered.
  if (id == 0) {
    on_drain();
    return nullptr;
  }
  // The ticket's deleter leaves; it owns nothing else.
  return Ticket(state_.get(), [state = state_, id](void*) {
    std::lock_guard lock(state->mutex);
    state->members.erase(id);
    if (state->members.empty()) state->done.notify_all();
  });
}

void Drain::Begin() {
  // Copied out so the callbacks run without the mutex: one that lets go of its ticket locks it
  // again in the deleter.
  std::vector<std::function<void()>> told;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->draining.load()) return;
    state_->draining.store(true);
    for (auto& [id, on_drain] : state_->members) told.push_back(on_drain);
  }
  for (auto& on_drain : told) on_drain();
}

bool Drain::Draining() const {
  return state_->draining.load();
}

std::size_t Drain::WaitUntilDone(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mutex);
  state_->done.wait_until(lock, deadline, [&] { return state_->members.empty(); });
  return state_->members.size();
}

std::size_t Drain::Open() const {
  std::lock_guard lock(state_->mutex);
  return state_->members.size();
}

}  // namespace web
