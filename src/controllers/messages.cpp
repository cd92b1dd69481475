#include "controllers/messages.h"

#include <string>

#include "config/database.h"
#include "models/conversation_queries.h"
#include "models/json_form.h"
#include "models/sql_text.h"
#include "util/log.h"
#include "web/path_id.h"

namespace controllers {

namespace {

constexpr std::int64_t kDefaultLimit = 50;

// A paging parameter: a decimal integer with an optional sign, any value
// (zero and negative ones included); empty or other text gives the default.
std::int64_t PagingParam(const std::string& text, std::int64_t fallback) {
  return models::sql::ParseKeyText(text).value_or(fallback);
}

}  // namespace

void GetMessages(web::Context& c) {
  if (!c.identity) return c.Error(401, "User not authenticated");
  const std::uint64_t caller = c.identity->user_id;
  auto conversation_id = web::ParseID(c.Param("conversationID"));
  if (!conversation_id) return c.Error(400, "Invalid conversation ID");
  const std::string conversation = std::to_string(*conversation_id);
  util::Log("[GetMessages] UserID: " + std::to_string(caller) + ", ConversationID: " + conversation);

  models::Store store = config::Store();
  if (auto participant = models::FindParticipant(store, *conversation_id, caller); !participant.ok()) {
    util::Log("[GetMessages] User " + std::to_string(caller) + " not found in conversation " + conversation +
              " participants. Error: " + participant.error().text);
    return c.Error(403, "You are not a participant in this conversation");
  }
  util::Log("[GetMessages] User " + std::to_string(caller) + " is a participant in conversation " + conversation);

  // A negative limit sets none; an offset above zero without a limit is
  // refused by the database and answered as a failed read.
  models::Query live;
  live.Where("conversation_id = ? AND is_deleted = ? AND expires_at > ?", {*conversation_id, false, util::Time::Now()})
      .Order("created_at DESC")
      .Limit(PagingParam(c.Query("limit"), kDefaultLimit))
      .Offset(PagingParam(c.Query("offset"), 0));
  auto messages = store.Find<models::Message>(live);
  if (!messages.ok() || !store.Load(*messages, &models::Message::SenderID, &models::Message::Sender).ok()) {
    return c.Error(500, "Failed to fetch messages");
  }
  c.JSON(200, models::ToJson(*messages));
}

}  // namespace controllers
