#include "controllers/conversations.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "config/database.h"
#include "controllers/chat_lists.h"
#include "models/conversation_queries.h"
#include "models/json_form.h"
#include "models/role.h"
#include "util/log.h"
#include "json/binding.h"
#include "web/path_id.h"

namespace controllers {

namespace {

// A list of ids as the log shows it: "[3 5 8]", "[]" when empty.
std::string IdList(const std::vector<std::uint64_t>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? " " : "") + std::to_string(ids[i]);
  return out + "]";
}

// Links one user to the conversation; the database's refusal (a repeated or
// otherwise refused row) is returned as its text.
std::optional<std::string> AddParticipant(models::Store& store, std::uint64_t conversation_id,
                                          std::uint64_t user_id) {
  models::ConversationParticipant link;
  link.ConversationID = conversation_id;
  link.UserID = user_id;
  link.JoinedAt = util::Time::Now().RoundToMillis();
  auto added = store.Create(link);
  if (!added.ok()) return added.error().text;
  return std::nullopt;
}

// Most rows one insert of participants carries. Inserts come in sizes that
// are powers of two up to this, so a few statement texts serve lists of
// every length.
constexpr std::size_t kParticipantBatch = 256;

// Adds one listed user and logs the outcome.
void AddListedParticipant(models::Store& store, std::uint64_t conversation_id, std::uint64_t user_id) {
  const std::string user = std::to_string(user_id);
  if (auto refused = AddParticipant(store, conversation_id, user_id)) {
    util::Log("[CreateConversation] Failed to add participant " + user + ": " + *refused);
  } else {
    util::Log("[CreateConversation] Added participant " + user + " to conversation " + std::to_string(conversation_id));
  }
}

// Adds listed users that the conversation does not have yet, in as few
// inserts as their sizes allow, one log line per insert. An insert that the
// database refuses is redone row by row, so every refused row is logged
// with its own reason as when each row is inserted alone.
void AddNewParticipants(models::Store& store, std::uint64_t conversation_id, std::span<const std::uint64_t> ids) {
  while (!ids.empty()) {
    const std::size_t n = std::bit_floor(std::min(ids.size(), kParticipantBatch));
    std::span<const std::uint64_t> batch = ids.first(n);
    ids = ids.subspan(n);
    if (n == 1) {
      AddListedParticipant(store, conversation_id, batch.front());
    } else if (models::AddParticipants(store, conversation_id, batch).ok()) {
      util::Log("[CreateConversation] Added participants " + IdList({batch.begin(), batch.end()}) +
                " to conversation " + std::to_string(conversation_id));
    } else {
      for (std::uint64_t id : batch) AddListedParticipant(store, conversation_id, id);
    }
  }
}

// Adds the listed users in the order listed. Runs of ids not listed before
// go in together; an id listed again is tried alone, after the run that
// holds its first listing, and refused by the database as a repeat.
void AddListedParticipants(models::Store& store, std::uint64_t conversation_id,
                           const std::vector<std::uint64_t>& listed) {
  std::unordered_set<std::uint64_t> seen;
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (seen.insert(listed[i]).second) continue;
    AddNewParticipants(store, conversation_id, std::span(listed).subspan(run_start, i - run_start));
    AddListedParticipant(store, conversation_id, listed[i]);
    run_start = i + 1;
  }
  AddNewParticipants(store, conversation_id, std::span(listed).subspan(run_start));
}

void SwitchChat(web::Context& c, bool active, std::string_view failed, std::string_view done) {
  auto organizer_id = web::ParseID(c.Param("id"));
  if (!organizer_id) return c.Error(400, "Invalid organizer ID");
  models::Store store = config::Store();
  if (!models::SetChatActiveForParticipant(store, *organizer_id, active).ok()) return c.Error(500, failed);
  c.Message(200, done);
}

}  // namespace

void CreateConversation(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  const std::uint64_t caller = c.identity->user_id;

  struct {
    std::string Type;
    std::string Name;
    std::optional<std::vector<std::uint64_t>> ParticipantIDs;
    bool IsPaidFeature = false;
  } input;
  if (auto invalid = json::BindJson(c.Body(), {{"Type", "type", &input.Type, ""},
                                              {"Name", "name", &input.Name, ""},
                                              {"ParticipantIDs", "participant_ids", &input.ParticipantIDs, ""},
                                              {"IsPaidFeature", "is_paid_feature", &input.IsPaidFeature, ""}})) {
    return c.Error(400, *invalid);
  }
  const std::vector<std::uint64_t> listed = input.ParticipantIDs.value_or(std::vector<std::uint64_t>{});
  util::Log("[CreateConversation] UserID: " + std::to_string(caller) + ", Type: " + input.Type +
            ", ParticipantIDs: " + IdList(listed));

  models::Store store = config::Store();
  models::Conversation conversation;
  conversation.Type = input.Type;
  conversation.Name = input.Name;
  conversation.CreatedByID = caller;
  conversation.IsActive = true;
  conversation.IsPaidFeature = input.IsPaidFeature;
  if (auto created = store.Create(conversation); !created.ok()) {
    util::Log("[CreateConversation] Failed to create conversation: " + created.error().text);
    return c.Error(500, "Failed to create conversation");
  }
  const std::string id = std::to_string(conversation.ID);
  util::Log("[CreateConversation] Created conversation ID: " + id);

  AddListedParticipants(store, conversation.ID, listed);
  if (auto refused = AddParticipant(store, conversation.ID, caller)) {
    util::Log("[CreateConversation] Failed to add creator " + std::to_string(caller) + ": " + *refused);
  } else {
    util::Log("[CreateConversation] Added creator " + std::to_string(caller) + " to conversation " + id);
  }

  // Read back with its people; should that fail, the record is answered as
  // inserted.
  if (auto reread = store.FirstById<models::Conversation>(conversation.ID); reread.ok()) {
    std::vector<models::Conversation> one{std::move(*reread)};
    if (models::LoadParticipants(store, one).ok() &&
        store.Load(one, &models::Conversation::CreatedByID, &models::Conversation::CreatedBy).ok()) {
      conversation = std::move(one.front());
    }
  }
  const std::size_t participants = conversation.Participants ? conversation.Participants->size() : 0;
  util::Log("[CreateConversation] Response conversation has " + std::to_string(participants) + " participants");
  c.JSON(200, models::ToJson(conversation));
}

void GetConversations(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");

  models::Store store = config::Store();
  models::Query mine;
  mine.Join("JOIN conversation_participants ON conversations.id = conversation_participants.conversation_id")
      .Where("conversation_participants.user_id = ? AND conversations.is_active = ?", {c.identity->user_id, true})
      .Order("COALESCE(last_message_at, created_at) DESC");
  auto conversations = store.Find<models::Conversation>(mine);
  if (!conversations.ok()) return c.Error(500, "Failed to fetch conversations");
  // Their people and messages are written out as they are read.
  auto list = ConversationsWithMessages(std::move(*conversations));
  if (!list) return c.Error(500, "Failed to fetch conversations");
  c.Stream(200, "application/json; charset=utf-8", std::move(*list));
}

void GetChatRecipients(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");

  models::Query recipients;
  recipients.Where("(role = ? OR (role = ? AND organizer_status = ?)) AND id != ?",
                   {models::role::kAdmin, models::role::kOrganizer, models::organizer_status::kApproved, c.identity->user_id});
  auto users = config::Store().Find<models::User>(recipients);
  if (!users.ok()) return c.Error(500, "Failed to fetch recipients");
  c.JSON(200, models::ToJson(*users));
}

void GetAdminUsers(web::Context& c) {
  auto admins = config::Store().Find<models::User>(models::Query().Where("role = ?", {models::role::kAdmin}));
  if (!admins.ok()) return c.Error(500, "Failed to fetch admins");
  c.JSON(200, models::ToJson(*admins));
}

void DisableChat(web::Context& c) {
  SwitchChat(c, false, "Failed to disable chat", "Chat disabled for organizer");
}

void EnableChat(web::Context& c) {
  SwitchChat(c, true, "Failed to enable chat", "Chat enabled for organizer");
}

}  // namespace controllers
