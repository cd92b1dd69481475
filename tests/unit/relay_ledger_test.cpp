// The relay's bookkeeping of its own messages, and the frame it publishes.
#include <gtest/gtest.h>

#include "chat/relay_frame.h"
#include "chat/relay_ledger.h"

namespace {

using chat::ChatMessage;
using chat::RelayLedger;

ChatMessage Message(std::string content) {
  ChatMessage m;
  m.content = std::move(content);
  m.conversation_id = 3;
  return m;
}

std::string ContentOr(const std::optional<ChatMessage>& m, std::string none = "-") {
  return m ? m->content : none;
}

// Each message reaches this instance's connections once: on its way back
// while subscribed, at once otherwise.
TEST(RelayLedger, EachMessageIsDeliveredHereOnce) {
  RelayLedger ledger;
  EXPECT_EQ(ContentOr(ledger.Publishing(1, Message("before the subscription"))), "before the subscription");
  EXPECT_EQ(ContentOr(ledger.CameBack(1)), "-");

  ledger.Subscribed();
  EXPECT_EQ(ContentOr(ledger.Publishing(2, Message("m2"))), "-");
  EXPECT_EQ(ContentOr(ledger.CameBack(2)), "m2");
  EXPECT_EQ(ContentOr(ledger.CameBack(2)), "-");  // a second copy

  // The publish failed, yet reached Redis: delivered at the failure only.
  EXPECT_EQ(ContentOr(ledger.Publishing(3, Message("m3"))), "-");
  EXPECT_EQ(ContentOr(ledger.PublishFailed(3)), "m3");
  EXPECT_EQ(ContentOr(ledger.CameBack(3)), "-");
  // It came back before the publish reported its failure.
  EXPECT_EQ(ContentOr(ledger.Publishing(4, Message("m4"))), "-");
  EXPECT_EQ(ContentOr(ledger.CameBack(4)), "m4");
  EXPECT_EQ(ContentOr(ledger.PublishFailed(4)), "-");
  EXPECT_EQ(ledger.Waiting(), 0u);
}

TEST(RelayLedger, AnEndedSubscriptionHandsBackWhatWaitsInOrder) {
  RelayLedger ledger;
  ledger.Subscribed();
  for (std::uint64_t s : {5, 6, 7}) ledger.Publishing(s, Message("m" + std::to_string(s)));
  EXPECT_EQ(ContentOr(ledger.CameBack(5)), "m5");
  std::vector<ChatMessage> now = ledger.Unsubscribed();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].content, "m6");
  EXPECT_EQ(now[1].content, "m7");
  EXPECT_EQ(ContentOr(ledger.CameBack(6)), "-");
  EXPECT_EQ(ContentOr(ledger.Publishing(8, Message("m8"))), "m8");  // no subscription: at once
}

TEST(RelayFrame, CarriesEverythingTheReceiverRenders) {
  chat::RelayFrame frame{0xfedcba9876543210ull, 42, 1'700'000'000'123'456, Message("<b>\"hi\"\n\xff")};
  frame.message.sender_id = 12;
  frame.message.sender_name = "Ann \xe2\x80\xa8";
  auto back = chat::DecodeRelayFrame(chat::EncodeRelayFrame(frame));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->origin, frame.origin);
  EXPECT_EQ(back->sequence, 42u);
  EXPECT_EQ(back->sent_at_us, frame.sent_at_us);
  EXPECT_EQ(back->message.conversation_id, 3u);
  EXPECT_EQ(back->message.sender_id, 12u);
  EXPECT_EQ(back->message.sender_name, frame.message.sender_name);
  EXPECT_EQ(back->message.content, "<b>\"hi\"\n\xef\xbf\xbd");  // as the chat frame writes it anyway

  for (const char* other : {"", "not json", "[]", R"({"origin":1})", R"({"origin":-1,"seq":1,"sent_at_us":0,)"
                            R"("conversation_id":3,"sender_id":1,"sender_name":"","content":""})"}) {
    EXPECT_FALSE(chat::DecodeRelayFrame(other)) << other;
  }
}

}  // namespace
