#pragma once
// One participant's open chat connection: what it reads is stored and handed
// to the conversation's hub; what the hub offers goes to its send queue.
//
// Its reader takes one message at a time: the next frame is read only after
// the previous message was stored (on the handler pool, never on an I/O
// thread) and taken by the hub, so one connection's messages keep their
// order.
#include <boost/asio/any_io_executor.hpp>

#include <memory>

#include "chat/hub.h"
#include "web/websocket_session.h"

namespace chat {

class Connection : public ChatClient, public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<web::WebSocketSession> session, std::shared_ptr<Hub> hub, std::uint64_t user_id,
                 std::uint64_t conversation_id, boost::asio::any_io_executor store_executor);

  // Starts the writer and the reader; called once the hub has taken the
  // connection.
  void Start();

  std::uint64_t UserID() const override { return user_id_; }
  bool Offer(std::span<const std::shared_ptr<const std::string>> frames) override {
    return session_->Offer(frames);
  }
  void CloseSend() override { session_->CloseAfterQueued(); }

 private:
  void OnFrame(std::string payload);
  void Store(std::string content);
  void OnReadEnd(const web::WebSocketEnd& end);

  std::shared_ptr<web::WebSocketSession> session_;
  std::shared_ptr<Hub> hub_;
  std::uint64_t user_id_;
  std::uint64_t conversation_id_;
  boost::asio::any_io_executor store_executor_;
};

}  // namespace chat
