#include "controllers/messages.h"

#include <string>

#include "config/database.h"
#include "controllers/chat_lists.h"
#include "models/conversation_queries.h"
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
  // refused by the database and answered as a failed read. The list is
  // written out as its pages are read.
  auto messages = LiveMessages(*conversation_id, util::Time::Now(), PagingParam(c.Query("limit"), kDefaultLimit),
                               PagingParam(c.Query("offset"), 0));
  if (!messages) return c.Error(500, "Failed to fetch messages");
  c.Stream(200, "application/json; charset=utf-8", std::move(*messages));
}

}  // namespace controllers
