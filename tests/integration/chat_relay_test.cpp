// Chat between server instances through Redis. Each instance here is what a
// server process has: a hub registry whose hubs relay through a relay of its
// own; they share a redis-server that the test starts, kills and starts
// again. Connections are stood in for by recorders.
#include <gtest/gtest.h>

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <thread>

#include <rapidjson/document.h>

#include "chat/hub_registry.h"
#include "chat/redis_relay.h"
#include "chat/relay_hub.h"
#include "controllers/chat_socket.h"
#include "json/writer.h"
#include "middleware/auth.h"
#include "support/capture_output.h"
#include "support/chat_fixtures.h"
#include "support/redis_server.h"
#include "support/test_app.h"
#include "support/ws_client.h"
#include "web/engine.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records the contents of the frames offered to it, and when each came.
class Recorder : public chat::ChatClient {
 public:
  explicit Recorder(std::uint64_t user) : user_(user) {}
  std::uint64_t UserID() const override { return user_; }
  bool Offer(std::span<const std::shared_ptr<const std::string>> frames) override {
    std::lock_guard lock(mutex_);
    for (const auto& frame : frames) {
      const std::size_t start = frame->find(R"("content":")") + 11;
      contents_.push_back(frame->substr(start, frame->find('"', start) - start));
      arrivals_.push_back(Clock::now());
    }
    arrived_.notify_all();
    return true;
  }
  void CloseSend() override {}

  // False when `content` has not come within 10 seconds.
  bool WaitFor(const std::string& content) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, 10s, [&] {
      return std::find(contents_.begin(), contents_.end(), content) != contents_.end();
    });
  }
  std::vector<std::string> contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
  }
  std::vector<Clock::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::uint64_t user_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> contents_;
  std::vector<Clock::time_point> arrivals_;
};

// Short time bounds, so that losing and finding Redis again takes little time.
chat::RelaySettings Settings(const std::string& url) {
  chat::RelaySettings s;
  s.address = chat::ParseRedisUrl(url).address;
  s.timeouts = {200ms, 300ms};
  s.first_retry = 50ms;
  s.longest_retry = 400ms;
  return s;
}

// One server process's share of the chat.
struct Instance {
  explicit Instance(const std::string& url)
      : relay(std::make_shared<chat::RedisRelay>(Settings(url))), hubs(chat::RelayHubFactory(relay)) {}
  ~Instance() { relay->Stop(); }
  std::shared_ptr<chat::RedisRelay> relay;
  chat::HubRegistry hubs;
};

bool Eventually(const std::function<bool()>& condition) {
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  return condition();
}

bool Connected(const std::vector<Instance*>& instances) {
  return Eventually([&] {
    return std::all_of(instances.begin(), instances.end(), [](Instance* i) { return i->relay->Stats().connected; });
  });
}

std::shared_ptr<Recorder> Join(const std::shared_ptr<chat::Hub>& hub, std::uint64_t user) {
  auto recorder = std::make_shared<Recorder>(user);
  std::promise<void> taken;
  hub->Register(recorder, [&] { taken.set_value(); });
  taken.get_future().wait();
  return recorder;
}

void Say(const std::shared_ptr<chat::Hub>& hub, const std::string& content, std::uint64_t conversation = 3) {
  chat::ChatMessage m;
  m.content = content;
  m.sender_id = 7;
  m.sender_name = "Ann";
  m.conversation_id = conversation;
  hub->Broadcast(std::move(m), [] {});
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The contents in `all` that are among `wanted`, in the order of `all`.
std::vector<std::string> OnlyThese(const std::vector<std::string>& all, const std::set<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& c : all)
    if (wanted.count(c)) out.push_back(c);
  return out;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<std::size_t>(p * (values.size() - 1))];
}

TEST(ChatRelay, EveryConnectionOnEveryInstanceGetsEveryMessageOnceInOneOrder) {
  support::RedisServer redis;
  ASSERT_TRUE(redis.running());
  boost::asio::thread_pool pool(2);
  Instance a(redis.Url()), b(redis.Url()), c(redis.Url());
  std::vector<Instance*> instances{&a, &b, &c};
  ASSERT_TRUE(Connected(instances));

  std::vector<std::shared_ptr<chat::Hub>> hubs;
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<int> instance_of;  // of each recorder
  for (int i = 0; i < 3; ++i) {
    hubs.push_back(instances[i]->hubs.getOrCreateHub(3, pool.get_executor()));
    for (std::uint64_t user : {1, 2}) {
      recorders.push_back(Join(hubs[i], user + 10 * i));
      instance_of.push_back(i);
    }
  }
  // Another conversation, on one instance only: it hears nothing of this one.
  auto other_hub = a.hubs.getOrCreateHub(4, pool.get_executor());
  auto other = Join(other_hub, 9);

  constexpr int kEach = 100;
  std::map<std::string, std::pair<int, Clock::time_point>> sent;  // by content: instance, time
  std::mutex sent_mutex;
  std::vector<std::thread> senders;
  for (int i = 0; i < 3; ++i) {
    senders.emplace_back([&, i] {
      for (int n = 0; n < kEach; ++n) {
        const std::string content = "i" + std::to_string(i) + "-" + std::to_string(n);
        {
          std::lock_guard lock(sent_mutex);
          sent[content] = {i, Clock::now()};
        }
        Say(hubs[i], content);
      }
    });
  }
  for (auto& t : senders) t.join();
  // Once each instance's last message is everywhere, whatever was delivered
  // twice would be delivered before this.
  for (auto& r : recorders)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(r->WaitFor("i" + std::to_string(i) + "-" + std::to_string(kEach - 1)));
  Say(hubs[1], "end");
  for (auto& r : recorders) ASSERT_TRUE(r->WaitFor("end"));

  for (int i = 0; i < 3; ++i) {
    const chat::RedisRelay& relay = *instances[i]->relay;
    EXPECT_TRUE(Eventually([&] { return relay.Stats().published == std::uint64_t{kEach} + (i == 1); }));
    EXPECT_EQ(relay.Stats().received, 3u * kEach + 1);
    EXPECT_EQ(relay.Stats().publish_failures, 0u);
  }
  const std::vector<std::string> order = recorders[0]->contents();
  ASSERT_EQ(order.size(), 3u * kEach + 1);
  EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), order.size()) << "a message came twice";
  for (auto& r : recorders) EXPECT_EQ(r->contents(), order);
  for (int i = 0; i < 3; ++i) {  // each instance's messages keep the order they were stored in
    std::vector<std::string> own;
    for (const auto& content : order)
      if (content.starts_with("i" + std::to_string(i) + "-")) own.push_back(content);
    ASSERT_EQ(own.size(), std::size_t{kEach});
    for (int n = 0; n < kEach; ++n) EXPECT_EQ(own[n], "i" + std::to_string(i) + "-" + std::to_string(n));
  }
  EXPECT_TRUE(other->contents().empty());

  // Not asserted: how long a message took from its broadcast to a recorder
  // on another instance.
  std::vector<double> lags_ms;
  for (std::size_t r = 0; r < recorders.size(); ++r) {
    auto contents = recorders[r]->contents();
    auto arrivals = recorders[r]->arrivals();
    for (std::size_t k = 0; k < contents.size(); ++k) {
      auto it = sent.find(contents[k]);
      if (it == sent.end() || it->second.first == instance_of[r]) continue;
      lags_ms.push_back(std::chrono::duration<double, std::milli>(arrivals[k] - it->second.second).count());
    }
  }
  std::cout << "cross-instance delivery of " << lags_ms.size() << " frames: p50 " << Percentile(lags_ms, 0.5)
            << " ms, p99 " << Percentile(lags_ms, 0.99) << " ms\n";
}

// Redis goes away in mid-conversation: each instance goes on delivering
// what is stored through it to its own connections, and logs the loss once;
// once Redis is back, messages cross again, none of them twice.
TEST(ChatRelay, LocalDeliveryGoesOnWhileRedisIsDownAndRelayingResumesAfter) {
  support::CaptureOutput log(2);
  support::RedisServer redis;
  ASSERT_TRUE(redis.running());
  boost::asio::thread_pool pool(2);
  Instance a(redis.Url()), b(redis.Url());
  ASSERT_TRUE(Connected({&a, &b}));
  auto ha = a.hubs.getOrCreateHub(3, pool.get_executor()), hb = b.hubs.getOrCreateHub(3, pool.get_executor());
  auto ra = Join(ha, 1), rb = Join(hb, 2);
  Say(ha, "a1");
  Say(hb, "b1");
  for (auto& r : {ra, rb}) ASSERT_TRUE(r->WaitFor("a1") && r->WaitFor("b1"));

  redis.Kill();
  Say(ha, "a2");
  Say(hb, "b2");
  ASSERT_TRUE(ra->WaitFor("a2"));
  ASSERT_TRUE(rb->WaitFor("b2"));
  std::this_thread::sleep_for(500ms);  // a few attempts to reconnect
  Say(ha, "a3");
  ASSERT_TRUE(ra->WaitFor("a3"));
  EXPECT_FALSE(a.relay->Stats().connected);
  EXPECT_GE(a.relay->Stats().publish_failures, 2u);

  ASSERT_TRUE(redis.Start());
  ASSERT_TRUE(Connected({&a, &b}));
  Say(ha, "a4");
  Say(hb, "b4");
  Say(ha, "end");
  for (auto& r : {ra, rb}) ASSERT_TRUE(r->WaitFor("a4") && r->WaitFor("b4") && r->WaitFor("end"));

  using Set = std::set<std::string>;
  const std::vector<std::string> at_a = ra->contents(), at_b = rb->contents();
  EXPECT_EQ(Set(at_a.begin(), at_a.end()), (Set{"a1", "b1", "a2", "a3", "a4", "b4", "end"}));
  EXPECT_EQ(Set(at_b.begin(), at_b.end()), (Set{"a1", "b1", "b2", "a4", "b4", "end"}));
  EXPECT_EQ(at_a.size(), 7u) << "a message came twice";
  EXPECT_EQ(at_b.size(), 6u) << "a message came twice";
  const Set relayed{"a1", "b1", "a4", "b4", "end"};
  EXPECT_EQ(OnlyThese(at_a, relayed), OnlyThese(at_b, relayed));

  const std::string written = log.Finish();
  EXPECT_EQ(Count(written, "Chat relay lost Redis at 127.0.0.1:" + std::to_string(redis.port())), 2) << written;
  EXPECT_EQ(Count(written, "Chat relay reconnected to Redis at"), 2) << written;
}

// Redis stalls while a message is published: the publish times out, and a
// second try on a fresh connection goes through once Redis wakes up. Both
// copies may reach Redis; every connection gets the message once all the same.
TEST(ChatRelay, APublishTriedTwiceIsDeliveredOnce) {
  support::RedisServer redis;
  ASSERT_TRUE(redis.running());
  boost::asio::thread_pool pool(2);
  chat::RelaySettings settings = Settings(redis.Url());
  settings.timeouts.command = 250ms;
  auto a = std::make_shared<chat::RedisRelay>(settings), b = std::make_shared<chat::RedisRelay>(settings);
  chat::HubRegistry at_a(chat::RelayHubFactory(a)), at_b(chat::RelayHubFactory(b));
  ASSERT_TRUE(Eventually([&] { return a->Stats().connected && b->Stats().connected; }));
  auto ha = at_a.getOrCreateHub(3, pool.get_executor());
  auto hb = at_b.getOrCreateHub(3, pool.get_executor());  // held, as a connection holds its hub
  auto ra = Join(ha, 1), rb = Join(hb, 2);
  Say(ha, "before");
  ASSERT_TRUE(ra->WaitFor("before") && rb->WaitFor("before"));

  std::thread stall([&] { redis.Cli("DEBUG SLEEP 0.45"); });
  std::this_thread::sleep_for(50ms);
  Say(ha, "during");
  stall.join();
  Say(ha, "after");
  ASSERT_TRUE(ra->WaitFor("after") && rb->WaitFor("after"));

  auto times = [](const std::vector<std::string>& v, const std::string& c) { return std::count(v.begin(), v.end(), c); };
  EXPECT_EQ(times(ra->contents(), "during"), 1);
  EXPECT_LE(times(rb->contents(), "during"), 1);  // its subscription may have given up meanwhile
  EXPECT_EQ(ra->contents().size(), 3u);
  std::cout << "copies that reached the other instance: " << b->Stats().received << " for 3 messages\n";
  a->Stop();
  b->Stop();
}

// The password of the address is given to Redis; with a wrong one the relay
// never connects, and chat stays on its instance.
TEST(ChatRelay, AuthenticatesWithThePasswordOfTheAddress) {
  support::CaptureOutput log(2);
  support::RedisServer redis("s3cret");
  ASSERT_TRUE(redis.running());
  boost::asio::thread_pool pool(2);
  Instance a(redis.Url()), b(redis.Url());
  ASSERT_TRUE(Connected({&a, &b}));
  Instance stranger("redis://:wrong@127.0.0.1:" + std::to_string(redis.port()));
  auto ha = a.hubs.getOrCreateHub(3, pool.get_executor()), hb = b.hubs.getOrCreateHub(3, pool.get_executor());
  auto hs = stranger.hubs.getOrCreateHub(3, pool.get_executor());
  auto ra = Join(ha, 1), rb = Join(hb, 2);
  auto rs = Join(hs, 3);

  Say(hs, "from the stranger");
  ASSERT_TRUE(rs->WaitFor("from the stranger"));
  Say(hb, "relayed");
  ASSERT_TRUE(ra->WaitFor("relayed"));
  EXPECT_EQ(ra->contents(), std::vector<std::string>{"relayed"});
  EXPECT_EQ(rs->contents(), std::vector<std::string>{"from the stranger"});
  EXPECT_FALSE(stranger.relay->Stats().connected);
  EXPECT_EQ(stranger.relay->Stats().publish_failures, 1u);

  const std::string written = log.Finish();
  EXPECT_EQ(Count(written, "Chat relay cannot reach Redis at"), 1) << written;
  EXPECT_EQ(Count(written, "Chat relay connected to Redis at"), 2) << written;
}

// ---- whole servers, real WebSocket clients ----------------------------------------

// The chat route of a server process of its own, on the test database,
// relaying through Redis.
struct ChatServer {
  explicit ChatServer(const std::string& url) : instance(url) {
    engine.GET("/ws/chat/:conversationID", {middleware::AuthMiddleware(), controllers::HandleWebSocket(instance.hubs)});
    server = std::make_unique<web::Server>(engine, 1, 2, 0);
    port = server->Listen("127.0.0.1", 0);
    server->Start();
  }
  ~ChatServer() { server->Stop(); }
  Instance instance;
  web::Engine engine;
  std::unique_ptr<web::Server> server;
  unsigned short port = 0;
};

TEST(ChatRelayServers, AMessageSentToOneServerReachesTheConversationOnBoth) {
  support::Port();  // the database handle
  support::ClearTables();
  support::RedisServer redis;
  ASSERT_TRUE(redis.running());
  ChatServer one(redis.Url()), two(redis.Url());
  ASSERT_TRUE(Connected({&one.instance, &two.instance}));
  models::User ann = support::MakeUser("ann@x.io"), bob = support::MakeUser("bob@x.io");
  models::Conversation talk = support::MakeConversation(ann.ID, {ann.ID, bob.ID});
  const std::string target = "/ws/chat/" + std::to_string(talk.ID);

  support::CaptureOutput log(2);
  support::WsClient ann_on_one(one.port, target, support::Bearer(support::TokenFor(ann)));
  support::WsClient bob_on_two(two.port, target, support::Bearer(support::TokenFor(bob)));
  support::WsClient ann_on_two(two.port, target, support::Bearer(support::TokenFor(ann)));
  ASSERT_TRUE(ann_on_one.open() && bob_on_two.open() && ann_on_two.open());
  log.WaitFor(" joined conversation " + std::to_string(talk.ID), 3);
  log.Finish();

  ann_on_one.Send(json::Object().Set("type", "message").Set("content", "hi <bob>").Render());
  bob_on_two.Send(json::Object().Set("type", "message").Set("content", "hello").Render());
  std::vector<std::string> seen[3];
  support::WsClient* clients[3] = {&ann_on_one, &bob_on_two, &ann_on_two};
  for (int c = 0; c < 3; ++c) {
    for (int k = 0; k < 2; ++k) {
      std::optional<std::string> frame = clients[c]->Read();
      ASSERT_TRUE(frame) << c;
      rapidjson::Document doc;
      doc.Parse(frame->c_str());
      ASSERT_TRUE(doc.IsObject()) << *frame;
      EXPECT_EQ(doc["conversation_id"].GetUint64(), talk.ID);
      const bool from_ann = std::string(doc["content"].GetString()) == "hi <bob>";
      EXPECT_EQ(doc["sender_id"].GetUint64(), from_ann ? ann.ID : bob.ID) << *frame;
      EXPECT_EQ(doc["sender_name"].GetString(), from_ann ? ann.Name : bob.Name) << *frame;
      seen[c].push_back(doc["content"].GetString());
    }
    EXPECT_FALSE(clients[c]->Read(300ms)) << "a third frame for client " << c;
  }
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(seen[1], seen[2]);
  std::vector<std::string> stored = support::StoredContents(talk.ID);
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, (std::vector<std::string>{"hello", "hi <bob>"}));

  // The connections end before the servers stop, so that every hub has let
  // its connections go (a hub and its connections hold each other).
  support::CaptureOutput leaving(2);
  for (support::WsClient* client : clients) client->Close(1000);
  const std::string left_line = " left conversation " + std::to_string(talk.ID);
  const std::string left = leaving.WaitFor(left_line, 3);
  std::size_t lines = 0;
  for (std::size_t at = left.find(left_line); at != std::string::npos; at = left.find(left_line, at + 1)) ++lines;
  EXPECT_EQ(lines, 3u) << left;
}

}  // namespace
