#include "chat/connection.h"

#include <boost/asio/post.hpp>

#include "config/database.h"
#include "chat/incoming_frame.h"
#include "models/conversation.h"
#include "util/log.h"

namespace chat {

namespace {

constexpr std::int64_t kMessageLifetimeSeconds = 24 * 3600;

}  // namespace

Connection::Connection(std::shared_ptr<web::WebSocketSession> session, std::shared_ptr<Hub> hub,
                               std::uint64_t user_id, std::uint64_t conversation_id,
                               boost::asio::any_io_executor store_executor)
    : session_(std::move(session)),
      hub_(std::move(hub)),
      user_id_(user_id),
      conversation_id_(conversation_id),
      store_executor_(std::move(store_executor)) {}

void Connection::Start() {
  auto self = shared_from_this();
  session_->Start({[self](std::string payload) { self->OnFrame(std::move(payload)); },
                   [self](const web::WebSocketEnd& end) { self->OnReadEnd(end); }});
}

// On the connection's strand.
void Connection::OnFrame(std::string payload) {
  std::optional<IncomingFrame> frame = ReadIncomingFrame(payload);
  if (!frame) return session_->Close();
  if (frame->Type != "message") return session_->ReadNext();
  boost::asio::post(store_executor_, [self = shared_from_this(), content = std::move(frame->Content)]() mutable {
    self->Store(std::move(content));
  });
}

// On the handler pool: store, then hand over to the hub, then read on.
void Connection::Store(std::string content) {
  models::Message message;
  message.ConversationID = conversation_id_;
  message.SenderID = user_id_;
  message.Content = std::move(content);
  message.ExpiresAt = util::Time::Now().AddSeconds(kMessageLifetimeSeconds);
  models::Store store = config::Store();
  if (auto stored = store.Create(message); !stored.ok()) {
    util::Log("Failed to save message: " + stored.error().text);
    return session_->ReadNext();
  }

  ChatMessage delivered;
  delivered.content = std::move(message.Content);
  delivered.sender_id = user_id_;
  delivered.conversation_id = conversation_id_;
  if (auto sender = store.FirstById<models::User>(user_id_); sender.ok()) delivered.sender_name = sender->Name;
  // The next frame is read once the hub has queued this message, not once it
  // has been delivered, so reading goes on while the hub sends.
  hub_->Broadcast(std::move(delivered), [self = shared_from_this()] { self->session_->ReadNext(); });
}

// On the connection's strand. A close begun by the peer is logged unless it
// says the peer went away (1001) or the connection dropped (1006).
void Connection::OnReadEnd(const web::WebSocketEnd& end) {
  if (end.peer_close_code && *end.peer_close_code != 1001 && *end.peer_close_code != 1006) {
    util::Log("WebSocket error: " + end.text);
  }
  hub_->Unregister(shared_from_this(), [self = shared_from_this()] { self->session_->Close(); });
}

}  // namespace chat
