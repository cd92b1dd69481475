/*
 * Reads chat lists in pages and works out how many rows the next page should ask for. The two
 * id-ordered reads continue after the last id of the previous page, and the history read after a
 * time and id pair. Rows inserted or removed in between therefore do not shift later pages.
 */
#include "models/chat_pages.h"

#include <algorithm>

namespace models {

namespace {

// What a row is taken to cost besides its text.
constexpr std::size_t kRowBytes = 512;

}  // namespace

// An empty page leaves the size as it was, which also keeps the division below from dividing by
// zero.
void PageSize::Observe(std::size_t rows, std::size_t bytes) {
  if (rows == 0) return;
  std::size_t per_row = std::max<std::size_t>(bytes / rows, 1) + kRowBytes;
  // Four rows of 40,000 bytes in all cost 10,512 each with the overhead, so 99 fit and the page
  // becomes 64. A row costing over a mebibyte gives 0 here, and the size stays at 1.
  std::int64_t fit = static_cast<std::int64_t>(kPageBytes / per_row);
  std::int64_t next = 1;
  while (next * 2 <= std::min(fit, kMostRows)) next *= 2;
  rows_ = next;
}

StoreResult<std::vector<User>> ParticipantsAfter(Store& store, std::uint64_t conversation_id, std::uint64_t after,
                                                 std::int64_t rows) {
  return store.Find<User>(
      Query()
          .Join("JOIN conversation_participants ON conversation_participants.user_id = `users`.`id`")
          .Where("conversation_participants.conversation_id = ? AND `users`.`id` > ?", {conversation_id, after})
          .Order("`users`.`id`")
          .Limit(rows));
}

StoreResult<std::vector<Message>> UndeletedMessagesAfter(Store& store, std::uint64_t conversation_id,
                                                         std::uint64_t after, std::int64_t rows) {
  return store.Find<Message>(Query()
                                 .Where("conversation_id = ? AND is_deleted = ? AND `messages`.`id` > ?",
                                        {conversation_id, false, after})
                                 .Order("`messages`.`id`")
                                 .Limit(rows));
}

StoreResult<std::vector<Message>> LiveMessagesPage(Store& store, std::uint64_t conversation_id, util::Time now,
                                                   const std::optional<MessageCursor>& after, std::int64_t rows,
                                                   std::int64_t offset) {
  Query page;
  page.Where("conversation_id = ? AND is_deleted = ? AND expires_at > ?", {conversation_id, false, now})
      .Order("created_at DESC, `messages`.`id` DESC")
      .Limit(rows);
  // After a cursor at 10:00 with id 7 come the 10:00 messages with id 6 or lower, then all earlier
  // ones. Comparing the time alone would drop or repeat messages sharing it. The offset belongs to
  // the first page only, or every page would skip rows again.
  if (after) {
    page.Where("(created_at < ? OR (created_at = ? AND `messages`.`id` < ?))",
               {after->created_at, after->created_at, after->id});
  } else {
    page.Offset(offset);
  }
  auto messages = store.Find<Message>(page);
  if (!messages.ok()) return messages.error();
  if (auto senders = store.Load(*messages, &Message::SenderID, &Message::Sender); !senders.ok()) {
    return senders.error();
  }
  return messages;
}

}  // namespace models
