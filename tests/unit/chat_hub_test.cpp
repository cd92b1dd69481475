// The chat hub and its registry, with connections stood in for by recorders.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "chat/hub_registry.h"
#include "chat/outgoing_frame.h"

namespace {

using chat::ChatClient;
using chat::ChatMessage;
using chat::Hub;
using chat::HubRegistry;

// Records what the hub offers; refuses frames once `capacity` are held.
class Recorder : public ChatClient {
 public:
  Recorder(std::uint64_t user, std::size_t capacity = 1000) : user_(user), capacity_(capacity) {}
  std::uint64_t UserID() const override { return user_; }
  bool Offer(std::span<const std::shared_ptr<const std::string>> frames) override {
    std::lock_guard lock(mutex_);
    ++offers_;
    for (const auto& frame : frames) {
      if (frames_.size() >= capacity_) return false;
      frames_.push_back(*frame);
    }
    return true;
  }
  void CloseSend() override { ++closed_; }

  std::vector<std::string> frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  int closed() const { return closed_; }
  int offers() const {
    std::lock_guard lock(mutex_);
    return offers_;
  }

 private:
  std::uint64_t user_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
  int offers_ = 0;
  std::atomic<int> closed_{0};
};

ChatMessage Message(std::string content, std::uint64_t sender = 7) {
  ChatMessage m;
  m.content = std::move(content);
  m.sender_id = sender;
  m.sender_name = "Ann";
  m.conversation_id = 3;
  return m;
}

// The "content" of a frame (the tests use contents without escapes).
std::string ContentOf(const std::string& frame) {
  auto start = frame.find(R"("content":")") + 11;
  return frame.substr(start, frame.find('"', start) - start);
}

void Done() {}

TEST(ChatFrame, KeysInOrderEscapedAndEndedByALineFeed) {
  ChatMessage m = Message("<b>&", 12);
  m.sender_name = "";
  const std::string frame = chat::RenderChatFrame(m, util::Time::FromUnixNanos(1'700'000'000'123'456'789));
  std::regex shape(
      R"re(^\{"type":"message","content":"\\u003cb\\u003e\\u0026","sender_id":12,"sender_name":"",)re"
      R"re("timestamp":"2023-11-1\dT\d\d:\d\d:20\.123456789(Z|[+-]\d\d:\d\d)","conversation_id":3\}\n$)re");
  EXPECT_TRUE(std::regex_match(frame, shape)) << frame;
}

TEST(ChatHub, EveryRegisteredConnectionGetsEveryFrameInTheOrderHandled) {
  boost::asio::thread_pool threads(4);
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = threads.get_executor();
  std::shared_ptr<Hub> hub = hubs.getOrCreateHub(3, ex);
  auto a = std::make_shared<Recorder>(1), b = std::make_shared<Recorder>(1), c = std::make_shared<Recorder>(2);
  for (auto& r : {a, b, c}) hub->Register(r, Done);
  for (int i = 0; i < 200; ++i) hub->Broadcast(Message("m" + std::to_string(i)), Done);
  threads.join();

  for (auto& r : {a, b, c}) {
    std::vector<std::string> frames = r->frames();
    ASSERT_EQ(frames.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(ContentOf(frames[i]), "m" + std::to_string(i));
  }
  // One frame object for everybody: the same text, timestamp included.
  EXPECT_EQ(a->frames()[5], c->frames()[5]);
}

// Messages that wait while the hub is busy go out together: one offer per
// connection for up to 64 of them, in order. A connection that joins in
// between splits the batch, so it gets exactly what came after it.
TEST(ChatHub, MessagesThatWaitAreOfferedTogether) {
  boost::asio::io_context io;  // not run while the messages arrive
  HubRegistry hubs;
  std::shared_ptr<Hub> hub = hubs.getOrCreateHub(3, io.get_executor());
  auto early = std::make_shared<Recorder>(1), late = std::make_shared<Recorder>(2);
  hub->Register(early, Done);
  for (int i = 0; i < 150; ++i) hub->Broadcast(Message("m" + std::to_string(i)), Done);
  hub->Register(late, Done);
  for (int i = 150; i < 160; ++i) hub->Broadcast(Message("m" + std::to_string(i)), Done);
  io.run();

  EXPECT_EQ(early->offers(), 4);  // 64 + 64 + 22, then 10
  EXPECT_EQ(late->offers(), 1);
  std::vector<std::string> frames = early->frames();
  ASSERT_EQ(frames.size(), 160u);
  for (int i = 0; i < 160; ++i) EXPECT_EQ(ContentOf(frames[i]), "m" + std::to_string(i));
  ASSERT_EQ(late->frames().size(), 10u);
  EXPECT_EQ(ContentOf(late->frames()[0]), "m150");
}

TEST(ChatHub, AFullQueueDropsThatConnectionOnly) {
  boost::asio::io_context io;
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = io.get_executor();
  std::shared_ptr<Hub> hub = hubs.getOrCreateHub(3, ex);
  auto slow = std::make_shared<Recorder>(1, 2), fast = std::make_shared<Recorder>(2);
  hub->Register(slow, Done);
  hub->Register(fast, Done);
  for (int i = 0; i < 5; ++i) hub->Broadcast(Message("m" + std::to_string(i)), Done);
  io.run();

  EXPECT_EQ(slow->frames().size(), 2u);
  EXPECT_EQ(slow->closed(), 1);
  EXPECT_EQ(fast->frames().size(), 5u);
  EXPECT_EQ(fast->closed(), 0);

  // Gone from the set: later frames are not offered, and letting it go again does nothing.
  io.restart();
  hub->Unregister(slow, Done);
  hub->Broadcast(Message("later"), Done);
  io.run();
  EXPECT_EQ(slow->closed(), 1);
  EXPECT_EQ(fast->frames().size(), 6u);
}

TEST(ChatHub, StepsCompleteInOrderAndUnregisterClosesTheQueueOnce) {
  boost::asio::io_context io;
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = io.get_executor();
  std::shared_ptr<Hub> hub = hubs.getOrCreateHub(3, ex);
  auto r = std::make_shared<Recorder>(1);
  std::vector<std::string> steps;
  hub->Broadcast(Message("before"), Done);
  hub->Register(r, [&] { steps.push_back("registered"); });
  hub->Broadcast(Message("during"), Done);
  hub->Unregister(r, [&] { steps.push_back("unregistered"); });
  hub->Unregister(r, [&] { steps.push_back("unregistered again"); });
  hub->Broadcast(Message("after"), Done);
  io.run();

  EXPECT_EQ(steps, (std::vector<std::string>{"registered", "unregistered", "unregistered again"}));
  ASSERT_EQ(r->frames().size(), 1u);  // only what was handled while registered; nothing on joining or leaving
  EXPECT_EQ(ContentOf(r->frames()[0]), "during");
  EXPECT_EQ(r->closed(), 1);
}

// A sender goes on as soon as its message is queued, until the hub holds as
// many undelivered messages as its queue takes; the next sender then waits
// for a delivery, and nothing is lost or reordered.
TEST(ChatHub, BroadcastQueueTakesAFixedNumberOfWaitingMessages) {
  boost::asio::io_context io;  // not run yet: the hub delivers nothing
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = io.get_executor();
  std::shared_ptr<Hub> hub = hubs.getOrCreateHub(3, ex);
  auto r = std::make_shared<Recorder>(1, 2 * Hub::kBroadcastQueue);
  hub->Register(r, Done);
  io.run();
  io.restart();

  const std::size_t total = Hub::kBroadcastQueue + 2;
  std::vector<int> queued(total, 0);
  for (std::size_t i = 0; i < total; ++i) hub->Broadcast(Message("m" + std::to_string(i)), [&, i] { ++queued[i]; });
  EXPECT_EQ(std::count(queued.begin(), queued.end(), 1), static_cast<long>(Hub::kBroadcastQueue));
  EXPECT_EQ(queued[Hub::kBroadcastQueue], 0);
  EXPECT_EQ(queued[Hub::kBroadcastQueue + 1], 0);

  // Each delivery gives one waiting sender its place, the longest-waiting first.
  io.run_one();
  const std::size_t delivered = r->frames().size();
  ASSERT_GE(delivered, 1u);
  const std::size_t placed = std::min(total, Hub::kBroadcastQueue + delivered);
  EXPECT_EQ(std::count(queued.begin(), queued.begin() + placed, 1), static_cast<long>(placed));
  EXPECT_EQ(std::count(queued.begin() + placed, queued.end(), 1), 0);

  io.run();
  EXPECT_EQ(queued, std::vector<int>(total, 1));
  std::vector<std::string> frames = r->frames();
  ASSERT_EQ(frames.size(), total);
  for (std::size_t i = 0; i < total; ++i) EXPECT_EQ(ContentOf(frames[i]), "m" + std::to_string(i));
}

TEST(HubRegistry, OneHubPerConversationWhileHeldThenRetired) {
  boost::asio::io_context io;
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = io.get_executor();
  std::shared_ptr<Hub> first = hubs.getOrCreateHub(3, ex);
  EXPECT_EQ(hubs.getOrCreateHub(3, ex), first);
  EXPECT_NE(hubs.getOrCreateHub(4, ex), first);  // dropped at once: nothing holds it
  EXPECT_EQ(hubs.LiveHubs(), 1u);

  // A connection holds its hub, as a chat connection does, so the hub stays
  // after the handler let go of it, and is retired when the last one ends.
  auto r = std::make_shared<Recorder>(1);
  std::shared_ptr<Hub> held_by_connection = first;
  first->Register(r, Done);
  io.run();
  std::weak_ptr<Hub> watched = first;
  first.reset();
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(hubs.LiveHubs(), 1u);
  EXPECT_EQ(hubs.getOrCreateHub(3, ex), watched.lock());

  io.restart();
  held_by_connection->Unregister(r, Done);
  io.run();
  EXPECT_EQ(r->closed(), 1);
  held_by_connection.reset();  // the connection has ended
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(hubs.LiveHubs(), 0u);

  // A later connection gets a new hub that delivers as before.
  std::shared_ptr<Hub> second = hubs.getOrCreateHub(3, ex);
  auto s = std::make_shared<Recorder>(2);
  io.restart();
  second->Register(s, Done);
  second->Broadcast(Message("again"), Done);
  io.run();
  EXPECT_EQ(s->frames().size(), 1u);
}

TEST(HubRegistry, ConcurrentLookupsOfOneConversationShareOneHub) {
  boost::asio::io_context io;
  HubRegistry hubs;
  const boost::asio::any_io_executor ex = io.get_executor();
  std::vector<std::shared_ptr<Hub>> found(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 1000; ++k) found[i] = hubs.getOrCreateHub(11, ex);
    });
  for (auto& t : threads) t.join();
  for (const auto& hub : found) EXPECT_EQ(hub, found[0]);
  EXPECT_EQ(hubs.LiveHubs(), 1u);
}

}  // namespace
