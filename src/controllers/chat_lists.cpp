#include "controllers/chat_lists.h"

#include <memory>
#include <string>

#include "config/database.h"
#include "json/writer.h"
#include "models/chat_pages.h"
#include "models/json_form.h"

namespace controllers {

namespace {

using web::StreamStep;

// A part is handed on once it holds this much, or the list is done.
constexpr std::size_t kPartBytes = 64 * 1024;

std::size_t ContentBytes(const std::vector<models::Message>& messages) {
  std::size_t bytes = 0;
  for (const models::Message& m : messages) bytes += m.Content.size();
  return bytes;
}

// Makes the first part at once, so that a list whose first page cannot be
// read is answered as a failure rather than begun; later parts come as the
// client takes them.
template <class Producer>
std::optional<web::StreamProducer> Begin(std::shared_ptr<Producer> producer) {
  auto first = std::make_shared<std::string>();
  StreamStep step = (*producer)(*first);
  if (step == StreamStep::kFailed) return std::nullopt;
  return [producer, first, step, taken = false](std::string& out) mutable {
    if (!taken) {
      taken = true;
      out = std::move(*first);
      return step;
    }
    return (*producer)(out);
  };
}

// Rows of a page not yet written. Rows are written one at a time until a
// part is full, so a part holds at most one large row past its size.
template <class R>
class PendingRows {
 public:
  void Reset(std::vector<R> rows) {
    rows_ = std::move(rows);
    next_ = 0;
  }
  bool Empty() const { return next_ == rows_.size(); }
  void WriteUntilFull(json::Writer& w) {
    while (!Empty() && w.str().size() < kPartBytes) models::WriteJson(rows_[next_++], w);
  }

 private:
  std::vector<R> rows_;
  std::size_t next_ = 0;
};

// The conversations one after another: each one's members up to its
// participants, its participants page by page, then its messages page by
// page.
class ConversationsWriter {
 public:
  explicit ConversationsWriter(std::vector<models::Conversation> conversations)
      : conversations_(std::move(conversations)) {}

  StreamStep operator()(std::string& out) {
    models::Store store = config::Store();
    if (!begun_) {
      w_.BeginArray();
      begun_ = true;
    }
    while (w_.str().size() < kPartBytes) {
      if (next_ == conversations_.size()) {
        w_.EndArray();
        out = w_.TakeWritten();
        return StreamStep::kDone;
      }
      if (!Step(store)) return StreamStep::kFailed;
    }
    out = w_.TakeWritten();
    return StreamStep::kMore;
  }

 private:
  enum class Stage { kHead, kParticipants, kMessages };

  // Writes the next piece of the conversation at hand: rows left from the
  // last page, or the next page; false when a read fails.
  bool Step(models::Store& store) {
    if (!users_left_.Empty()) {
      users_left_.WriteUntilFull(w_);
      return true;
    }
    if (!messages_left_.Empty()) {
      messages_left_.WriteUntilFull(w_);
      return true;
    }
    const models::Conversation& c = conversations_[next_];
    switch (stage_) {
      case Stage::kHead:
        models::WriteJsonUntil(c, "participants", w_);
        w_.BeginArray();
        return Enter(Stage::kParticipants);
      case Stage::kParticipants: {
        if (page_was_last_) {
          w_.EndArray();
          w_.Key("messages");
          w_.BeginArray();
          return Enter(Stage::kMessages);
        }
        auto users = models::ParticipantsAfter(store, c.ID, after_, users_size_.Rows());
        if (!users.ok()) return false;
        page_was_last_ = static_cast<std::int64_t>(users->size()) < users_size_.Rows();
        users_size_.Observe(users->size(), 0);
        if (!users->empty()) after_ = users->back().ID;
        users_left_.Reset(std::move(*users));
        return true;
      }
      case Stage::kMessages: {
        if (page_was_last_) {
          w_.EndArray();
          w_.EndObject();
          ++next_;
          return Enter(Stage::kHead);
        }
        auto messages = models::UndeletedMessagesAfter(store, c.ID, after_, messages_size_.Rows());
        if (!messages.ok()) return false;
        page_was_last_ = static_cast<std::int64_t>(messages->size()) < messages_size_.Rows();
        messages_size_.Observe(messages->size(), ContentBytes(*messages));
        if (!messages->empty()) after_ = messages->back().ID;
        messages_left_.Reset(std::move(*messages));
        return true;
      }
    }
    return false;
  }

  bool Enter(Stage stage) {
    stage_ = stage;
    after_ = 0;
    page_was_last_ = false;
    return true;
  }

  std::vector<models::Conversation> conversations_;
  std::size_t next_ = 0;
  Stage stage_ = Stage::kHead;
  std::uint64_t after_ = 0;
  bool page_was_last_ = false;
  models::PageSize users_size_;
  models::PageSize messages_size_;
  PendingRows<models::User> users_left_;
  PendingRows<models::Message> messages_left_;
  json::Writer w_;
  bool begun_ = false;
};

// The history, page by page, newest first; a limit cuts the last page short.
class LiveMessagesWriter {
 public:
  LiveMessagesWriter(std::uint64_t conversation_id, util::Time now, std::int64_t limit, std::int64_t offset)
      : conversation_id_(conversation_id), now_(now), left_(limit), offset_(offset) {}

  StreamStep operator()(std::string& out) {
    if (!begun_) {
      w_.BeginArray();
      begun_ = true;
    }
    while (w_.str().size() < kPartBytes) {
      if (!rows_.Empty()) {
        rows_.WriteUntilFull(w_);
        continue;
      }
      if (done_) {
        w_.EndArray();
        out = w_.TakeWritten();
        return StreamStep::kDone;
      }
      if (!ReadPage()) return StreamStep::kFailed;
    }
    out = w_.TakeWritten();
    return StreamStep::kMore;
  }

 private:
  bool ReadPage() {
    models::Store store = config::Store();
    // Without a limit, an offset is refused by the database as it is in a
    // single read, so the first page then asks for no limit either.
    std::int64_t rows = left_ < 0 && offset_ > 0 && !cursor_ ? -1 : size_.Rows();
    auto page = models::LiveMessagesPage(store, conversation_id_, now_, cursor_, rows, offset_);
    if (!page.ok()) return false;
    done_ = rows < 0 || static_cast<std::int64_t>(page->size()) < rows;
    size_.Observe(page->size(), ContentBytes(*page));
    if (!page->empty()) cursor_ = models::MessageCursor{page->back().CreatedAt, page->back().ID};
    if (left_ >= 0 && static_cast<std::int64_t>(page->size()) >= left_) {
      page->resize(static_cast<std::size_t>(left_));
      done_ = true;
    }
    if (left_ >= 0) left_ -= static_cast<std::int64_t>(page->size());
    rows_.Reset(std::move(*page));
    return true;
  }

  const std::uint64_t conversation_id_;
  const util::Time now_;
  std::int64_t left_;  // negative: no limit
  const std::int64_t offset_;
  std::optional<models::MessageCursor> cursor_;
  models::PageSize size_;
  PendingRows<models::Message> rows_;
  json::Writer w_;
  bool begun_ = false;
  bool done_ = false;
};

}  // namespace

std::optional<web::StreamProducer> ConversationsWithMessages(std::vector<models::Conversation> conversations) {
  return Begin(std::make_shared<ConversationsWriter>(std::move(conversations)));
}

std::optional<web::StreamProducer> LiveMessages(std::uint64_t conversation_id, util::Time now, std::int64_t limit,
                                                std::int64_t offset) {
  return Begin(std::make_shared<LiveMessagesWriter>(conversation_id, now, limit, offset));
}

}  // namespace controllers
