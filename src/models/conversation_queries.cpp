/*
 * Reads and writes the links between users and conversations and attaches participants and
 * messages to conversations already read. The loaders collect the conversation ids, read all
 * related rows together instead of once per conversation, and group them in memory. They assign to
 * the conversations only after every read has succeeded, so an error leaves the records untouched.
 */
#include "models/conversation_queries.h"

#include <map>
#include <set>

namespace models {

namespace {

// The set drops repeated ids, so each is bound once.
std::vector<db::Value> ConversationIds(const std::vector<Conversation>& conversations) {
  std::set<std::uint64_t> ids;
  for (const Conversation& c : conversations) ids.insert(c.ID);
  return {ids.begin(), ids.end()};
}

}  // namespace

StoreResult<ConversationParticipant> FindParticipant(Store& store, std::uint64_t conversation_id,
                                                     std::uint64_t user_id) {
  return store.First<ConversationParticipant>(
      Query().Where("conversation_id = ? AND user_id = ?", {conversation_id, user_id}));
}

StoreResult<std::uint64_t> AddParticipants(Store& store, std::uint64_t conversation_id,
                                           std::span<const std::uint64_t> user_ids) {
  // One time serves all the links, rounded to the milliseconds that the datetime(3) column keeps.
  const util::Time now = util::Time::Now().RoundToMillis();
  std::vector<ConversationParticipant> links(user_ids.size());
  // Ids are not deduplicated: a repeated one would produce two rows with the same primary key, and
  // the insert would be refused.
  for (std::size_t i = 0; i < user_ids.size(); ++i) {
    links[i].ConversationID = conversation_id;
    links[i].UserID = user_ids[i];
    links[i].JoinedAt = now;
  }
  return store.CreateMany(links);
}

// Goes from links to users to lists. If conversation 1 links users 7 and 3 and conversation 2
// links user 3, users 3 and 7 are looked up once each, and the lists become 3, 7 and 3.
StoreResult<bool> LoadParticipants(Store& store, std::vector<Conversation>& conversations) {
  if (conversations.empty()) return true;
  std::vector<db::Value> conversation_ids = ConversationIds(conversations);
  auto links = store.FindIn<ConversationParticipant>(Query(), "conversation_id", std::move(conversation_ids));
  if (!links.ok()) return links.error();

  std::map<std::uint64_t, std::vector<std::uint64_t>> user_ids_of;  // conversation -> its users
  std::set<std::uint64_t> user_ids;
  for (const ConversationParticipant& link : *links) {
    user_ids_of[link.ConversationID].push_back(link.UserID);
    user_ids.insert(link.UserID);
  }
  std::map<std::uint64_t, User> users;
  if (!user_ids.empty()) {
    std::vector<db::Value> ids(user_ids.begin(), user_ids.end());
    auto found = store.FindIn<User>(Query().Order("`users`.`id`"), "`users`.`id`", std::move(ids));
    if (!found.ok()) return found.error();
    for (User& u : *found) users.emplace(u.ID, std::move(u));
  }

  for (Conversation& c : conversations) {
    std::vector<User> participants;
    // The set puts the ids in order, whatever order the links came in. A conversation without
    // links gets an empty entry here, hence an empty list. Users are copied out of the map because
    // several conversations may share one.
    std::set<std::uint64_t> linked(user_ids_of[c.ID].begin(), user_ids_of[c.ID].end());
    for (std::uint64_t id : linked) {
      // A link to a user who does not exist names nobody.
      if (auto it = users.find(id); it != users.end()) participants.push_back(it->second);
    }
    c.Participants = std::move(participants);
  }
  return true;
}

StoreResult<bool> LoadMessages(Store& store, std::vector<Conversation>& conversations, const Query& filter) {
  if (conversations.empty()) return true;
  std::vector<db::Value> conversation_ids = ConversationIds(conversations);
  // Ordering is added to a copy, so the caller's filter stays unchanged.
  Query q = filter;
  q.Order("`messages`.`id`");
  // Each conversation's messages come from one statement, so in id order.
  auto messages = store.FindIn<Message>(q, "conversation_id", std::move(conversation_ids));
  if (!messages.ok()) return messages.error();

  std::map<std::uint64_t, std::vector<Message>> by_conversation;
  for (Message& m : *messages) by_conversation[m.ConversationID].push_back(std::move(m));
  // Each list is moved out, not copied, so this relies on every conversation ID appearing once in
  // the input.
  for (Conversation& c : conversations) c.Messages = std::move(by_conversation[c.ID]);
  return true;
}

// The flag belongs to the conversation, not to the link, so switching it for one user affects all
// the participants.
StoreResult<std::uint64_t> SetChatActiveForParticipant(Store& store, std::uint64_t user_id, bool active) {
  Query where;
  where.Where(
      "`conversations`.`id` IN (SELECT conversation_participants.conversation_id FROM conversation_participants "
      "WHERE conversation_participants.user_id = ?)",
      {user_id});
  return store.Update<Conversation>(where, {{"is_active", active, ""}});
}

}  // namespace models
