#pragma once
// The chat lists read a page at a time, for answers that are written out as
// their rows arrive: however long a list is, only one page of it is held.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "models/conversation.h"
#include "models/store.h"
#include "util/time.h"

namespace models {

// How many rows the next page asks for: about a mebibyte's worth, judged by
// the rows of the last page, as a power of two from 1 to 256 (so that few
// statement texts serve every page).
class PageSize {
 public:
  std::int64_t Rows() const { return rows_; }
  void Observe(std::size_t rows, std::size_t bytes);

  static constexpr std::size_t kPageBytes = 1024 * 1024;
  static constexpr std::int64_t kMostRows = 256;

 private:
  std::int64_t rows_ = 4;  // until the first page shows what a row costs
};

// The users linked to a conversation with an id above `after`, in id order.
StoreResult<std::vector<User>> ParticipantsAfter(Store& store, std::uint64_t conversation_id, std::uint64_t after,
                                                 std::int64_t rows);

// The messages of a conversation not marked deleted, with an id above
// `after`, in id order, without their associations.
StoreResult<std::vector<Message>> UndeletedMessagesAfter(Store& store, std::uint64_t conversation_id,
                                                         std::uint64_t after, std::int64_t rows);

// Where a page of the newest-first history ended.
struct MessageCursor {
  util::Time created_at;
  std::uint64_t id = 0;
};

// A page of a conversation's live messages (not marked deleted, expiring
// after `now`), newest first (ties by id), each with its sender. The first
// page (no cursor) skips `offset` rows as the database does; later ones go
// on after the cursor. A negative `rows` asks for no limit.
StoreResult<std::vector<Message>> LiveMessagesPage(Store& store, std::uint64_t conversation_id, util::Time now,
                                                   const std::optional<MessageCursor>& after, std::int64_t rows,
                                                   std::int64_t offset);

}  // namespace models
