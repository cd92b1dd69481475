/*
 * Tracks messages by sequence number in one map, and whoever takes an entry out first gets to
 * deliver it.
 */
#include "chat/relay_ledger.h"

namespace chat {

namespace {

// Finding and erasing together make a second take come up empty: if PublishFailed(7) returns the
// message, a later CameBack(7) gets nothing.
std::optional<ChatMessage> Take(std::map<std::uint64_t, ChatMessage>& waiting, std::uint64_t sequence) {
  auto it = waiting.find(sequence);
  if (it == waiting.end()) return std::nullopt;
  ChatMessage message = std::move(it->second);
  waiting.erase(it);
  return message;
}

}  // namespace

std::optional<ChatMessage> RelayLedger::Publishing(std::uint64_t sequence, ChatMessage message) {
  if (!subscribed_) return message;
  waiting_.emplace(sequence, std::move(message));
  return std::nullopt;
}

std::optional<ChatMessage> RelayLedger::PublishFailed(std::uint64_t sequence) { return Take(waiting_, sequence); }

std::optional<ChatMessage> RelayLedger::CameBack(std::uint64_t sequence) { return Take(waiting_, sequence); }

std::vector<ChatMessage> RelayLedger::Unsubscribed() {
  subscribed_ = false;
  std::vector<ChatMessage> now;
  now.reserve(waiting_.size());
  // The map iterates by ascending sequence, which gives the publishing order.
  for (auto& [sequence, message] : waiting_) now.push_back(std::move(message));
  waiting_.clear();
  return now;
}

}  // namespace chat
