// Live chat over real WebSocket connections: the checks before the upgrade,
// delivery to every open connection of a conversation, frames that are
// ignored or end the connection, closing and its log line, slow and silent
// peers, and hubs that are retired and made again.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <thread>

#include "chat/hub_registry.h"
#include "controllers/chat_socket.h"
#include "json/writer.h"
#include "middleware/auth.h"
#include "support/answers.h"
#include "support/capture_output.h"
#include "support/chat_fixtures.h"
#include "support/test_app.h"
#include "support/ws_client.h"
#include "web/engine.h"
#include "web/server.h"

namespace {

using support::ErrorBody;

using namespace std::chrono_literals;
using support::Bearer;
using support::CaptureOutput;
using support::MakeConversation;
using support::MakeUser;
using support::TokenFor;
using support::WsClient;

std::string Target(std::uint64_t conversation) { return "/ws/chat/" + std::to_string(conversation); }

// Going through the JSON writer keeps the frame well-formed whatever the content holds; tests that
// need extra keys, odd types or broken JSON spell their frames out by hand.
std::string Chat(const std::string& content) {
  return json::Object().Set("type", "message").Set("content", content).Render();
}

// Must match the server's log line word for word, since tests wait for this text to learn that the
// hub has the connection. Left is its counterpart for the end of a connection.
std::string Joined(const models::User& u, const models::Conversation& c) {
  return "Client " + std::to_string(u.ID) + " joined conversation " + std::to_string(c.ID);
}
std::string Left(const models::User& u, const models::Conversation& c) {
  return "Client " + std::to_string(u.ID) + " left conversation " + std::to_string(c.ID);
}

// Failures are only recorded, so the calling test goes on. With no frame the result is a null
// document, and RapidJSON does not allow a member lookup on that, hence the IsObject check callers
// make before they read a key. The frame's closing newline is checked here for every caller.
rapidjson::Document ParseFrame(const std::optional<std::string>& frame) {
  rapidjson::Document doc;
  EXPECT_TRUE(frame.has_value());
  if (!frame) return doc;
  EXPECT_EQ(frame->back(), '\n') << *frame;
  doc.Parse(frame->c_str());
  EXPECT_TRUE(doc.IsObject()) << *frame;
  return doc;
}

class ChatSocketTest : public ::testing::Test {
 protected:
  // Runs before each test, so no rows carry over from the one before. The tables are cleared first
  // because the users and the conversation made next must survive. The outsider is a valid user
  // left out of the participants.
  void SetUp() override {
    support::ClearTables();
    ann = MakeUser("ann@x.io");
    bob = MakeUser("bob@x.io", "organizer", "approved");
    outsider = MakeUser("out@x.io");
    conversation = MakeConversation(ann.ID, {ann.ID, bob.ID});
  }

  // A connection of the user that the hub has taken in.
  std::unique_ptr<WsClient> Join(const models::User& user, unsigned short port = support::Port()) {
    // The capture starts before the client connects, or the joined line could be written before
    // anyone listens. Waiting for that line matters because an open handshake alone does not show
    // that the hub has the connection, and a message sent too early could miss it. The capture
    // ends with this function, so tests start their own after joining.
    CaptureOutput err(2);
    auto client = std::make_unique<WsClient>(port, Target(conversation.ID), Bearer(TokenFor(user)));
    EXPECT_TRUE(client->open()) << client->status() << " " << client->body();
    std::string log = err.WaitFor(Joined(user, conversation));
    EXPECT_NE(log.find(Joined(user, conversation)), std::string::npos) << log;
    return client;
  }

  models::User ann, bob, outsider;
  models::Conversation conversation;
};

// ---- before the upgrade -----------------------------------------------------

TEST_F(ChatSocketTest, ChecksBeforeTheUpgradeAnswerJson) {
  // Bob is the sole participant, which lets the cases tell an inactive conversation from a missing
  // membership: Bob fails on the first alone, Ann on both.
  models::Conversation inactive = MakeConversation(bob.ID, {bob.ID}, "off");
  support::ExecSql("UPDATE conversations SET is_active = false WHERE id = " + std::to_string(inactive.ID));
  struct Case {
    std::string name, target;
    support::Headers headers;
    int status;
    std::string body;
  };
  // Each case differs from a good request in what it names, so the answer shows which check
  // stopped it. The order of checks shows in "inactive and not joined": Ann is no participant
  // there, yet she is told that the conversation is inactive, so that check comes before
  // membership. "-1" is refused as an invalid ID with 400, while 424242 is a valid one without a
  // row and gives 404.
  const std::vector<Case> cases = {
      {"no token", Target(conversation.ID), {}, 401, ErrorBody("Authorization header required")},
      {"not a number", "/ws/chat/abc", Bearer(TokenFor(ann)), 400, ErrorBody("Invalid conversation ID")},
      {"negative", "/ws/chat/-1", Bearer(TokenFor(ann)), 400, ErrorBody("Invalid conversation ID")},
      {"unknown", "/ws/chat/424242", Bearer(TokenFor(ann)), 404, ErrorBody("Conversation not found")},
      {"inactive", Target(inactive.ID), Bearer(TokenFor(bob)), 403, ErrorBody("Conversation is not active")},
      {"inactive and not joined", Target(inactive.ID), Bearer(TokenFor(ann)), 403,
       ErrorBody("Conversation is not active")},
      {"not a participant", Target(conversation.ID), Bearer(TokenFor(outsider)), 403,
       ErrorBody("You are not a participant in this conversation")},
  };
  for (const auto& c : cases) {
    WsClient client(support::Port(), c.target, c.headers);
    EXPECT_FALSE(client.open()) << c.name;
    EXPECT_EQ(client.status(), c.status) << c.name << ": " << client.handshake_error().message();
    EXPECT_EQ(client.body(), c.body) << c.name;
  }

  // Token and conversation are good, so the Origin header alone causes the refusal. Its body is
  // empty, unlike the JSON errors above.
  support::Headers foreign = Bearer(TokenFor(ann));
  foreign.emplace_back("Origin", "http://evil.example");
  WsClient refused(support::Port(), Target(conversation.ID), foreign);
  EXPECT_EQ(refused.status(), 403);
  EXPECT_EQ(refused.body(), "");
}

TEST_F(ChatSocketTest, APlainRequestIsRefusedByTheWebSocketLayerAndLogged) {
  CaptureOutput err(2);
  support::HttpResponse res = support::Get(Target(conversation.ID), Bearer(TokenFor(ann)));
  std::string log = err.WaitFor("WebSocket upgrade error: ");
  // Any 4xx status passes; the exact code is left to the WebSocket layer.
  EXPECT_GE(res.status, 400);
  EXPECT_LT(res.status, 500);
  EXPECT_NE(log.find("WebSocket upgrade error: "), std::string::npos) << log;
}

// ---- delivery -------------------------------------------------------------------

TEST_F(ChatSocketTest, AMessageIsStoredAndReachesEveryConnectionIncludingTheSendersOwn) {
  auto ann1 = Join(ann);
  auto ann2 = Join(ann);
  auto bob1 = Join(bob);
  // Taken after the joins and before the send, so the server's timestamp has to fall between this
  // moment and the time of each check below. The 2001 date claimed by the client would fail.
  const util::Time before = util::Time::Now();
  // What the client claims about sender, time and conversation is replaced.
  ann1->Send(R"({"type":"message","content":"hi <all>","sender_id":99,"sender_name":"Mallory",)"
             R"("timestamp":"2001-01-01T00:00:00Z","conversation_id":77})");

  for (WsClient* client : {ann1.get(), ann2.get(), bob1.get()}) {
    std::optional<std::string> frame = client->Read();
    rapidjson::Document doc = ParseFrame(frame);
    if (!doc.IsObject()) continue;
    EXPECT_NE(frame->find(R"({"type":"message","content":"hi \u003call\u003e","sender_id":)" + std::to_string(ann.ID) +
                          R"(,"sender_name":"User ann@x.io","timestamp":")"),
              std::string::npos)
        << *frame;
    EXPECT_EQ(doc["conversation_id"].GetUint64(), conversation.ID);
    std::optional<util::Time> at = util::ParseRFC3339(doc["timestamp"].GetString());
    ASSERT_TRUE(at.has_value()) << *frame;
    EXPECT_GE(*at, before);
    EXPECT_LE(*at, util::Time::Now());
  }

  auto stored = support::Store().Find<models::Message>();
  ASSERT_TRUE(stored.ok());
  // Three connections got the message, but it is stored once, and with its plain "<" and ">": the
  // escaping belongs to the frame only.
  ASSERT_EQ(stored->size(), 1u);
  const models::Message& m = stored->front();
  EXPECT_EQ(m.Content, "hi <all>");
  EXPECT_EQ(m.SenderID, ann.ID);
  EXPECT_EQ(m.ConversationID, conversation.ID);
  EXPECT_FALSE(m.IsDeleted);
  EXPECT_FALSE(m.DeletedAt.has_value());
  // The difference is in nanoseconds; divided by 1e9 it must come to 86400 seconds, one day, give
  // or take 2 seconds.
  const std::int64_t lifetime = m.ExpiresAt.UnixNanos() - m.CreatedAt.UnixNanos();
  EXPECT_NEAR(static_cast<double>(lifetime) / 1e9, 86400.0, 2.0);
}

TEST_F(ChatSocketTest, MessagesFromOneConnectionArriveInOrderEverywhere) {
  auto ann1 = Join(ann);
  auto bob1 = Join(bob);
  for (int i = 0; i < 30; ++i) ann1->Send(Chat("n" + std::to_string(i)));
  for (WsClient* client : {ann1.get(), bob1.get()}) {
    for (int i = 0; i < 30; ++i) {
      rapidjson::Document doc = ParseFrame(client->Read());
      // After a missing frame the later reads would fail as well, so the loop stops at the first
      // one.
      if (!doc.IsObject()) break;
      EXPECT_EQ(std::string(doc["content"].GetString()), "n" + std::to_string(i));
    }
  }
  EXPECT_EQ(support::StoredContents(conversation.ID).size(), 30u);
}

// A peer that reads slowly gets large frames in pieces; the server's answers
// to its pings must wait for the frame on its way, not land inside it.
TEST_F(ChatSocketTest, PongsNeverSplitAFrameOnItsWay) {
  auto ann1 = Join(ann);
  WsClient::Options tiny;
  tiny.receive_buffer = 4096;
  auto bob1 = std::make_unique<WsClient>(support::Port(), Target(conversation.ID), Bearer(TokenFor(bob)), tiny);
  ASSERT_TRUE(bob1->open());
  // 32 frames of 128 KiB make 4 MiB, far more than Bob's 4096-byte receive buffer takes while he
  // is not reading, so the server is left with data it cannot send yet.
  const int count = 32;
  const std::string chunk(128 * 1024, 'p');
  for (int i = 0; i < count; ++i) ASSERT_TRUE(ann1->Send(Chat(chunk + std::to_string(i))));
  // By now the server waits to send the rest of a frame to bob.
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(bob1->Ping());
  }
  // The number at the end of each content tells the frames apart. A pong inside a frame would
  // spoil its bytes, so the comparison would fail or the connection would end.
  for (int i = 0; i < count; ++i) {
    rapidjson::Document doc = ParseFrame(bob1->Read());
    if (!doc.IsObject()) break;
    EXPECT_EQ(std::string(doc["content"].GetString()), chunk + std::to_string(i));
  }
  EXPECT_FALSE(bob1->ended());
}

TEST_F(ChatSocketTest, FramesOfOtherTypesAreIgnoredAndBinaryFramesAreRead) {
  auto ann1 = Join(ann);
  // Keys match in any letter case but the value does not: "Message" is not "message". A missing
  // type and a bare null are ignored too, rather than ending the connection.
  for (const char* frame : {R"({"type":"Message","content":"a"})", R"({"type":"","content":"b"})",
                            R"({"type":"typing","content":"c"})", R"({"content":"d"})", "null"}) {
    ann1->Send(frame);
  }
  ann1->Send(R"({"TYPE":"message"})", /*binary=*/true);  // keys match in any letter case; no content
  rapidjson::Document doc = ParseFrame(ann1->Read());
  if (doc.IsObject()) EXPECT_STREQ(doc["content"].GetString(), "");
  // A single empty content shows that none of the five earlier frames was stored; the read above
  // would likewise have met "a" to "d" first had they been delivered.
  EXPECT_EQ(support::StoredContents(conversation.ID), std::vector<std::string>{""});
  EXPECT_FALSE(ann1->Read(200ms).has_value());
  EXPECT_FALSE(ann1->ended());
}

TEST_F(ChatSocketTest, UnreadableFramesEndTheConnectionWithoutALogLine) {
  // Each frame needs a new connection because it ends the one it is sent on. The bad sender_id and
  // timestamp count as unreadable even though the server replaces both values in a good message:
  // they are still decoded first.
  for (const std::string frame : {"not json", R"({"type":"message","sender_id":-1})",
                                  R"({"type":"message","timestamp":"yesterday"})", R"(["message"])", ""}) {
    auto ann1 = Join(ann);
    CaptureOutput err(2);
    ann1->Send(frame);
    EXPECT_TRUE(ann1->WaitForEnd()) << frame;
    // The left line comes with the end of the connection, so the search for an error line looks at
    // the log up to that point and not at an early part of it.
    std::string log = err.WaitFor(Left(ann, conversation));
    EXPECT_NE(log.find(Left(ann, conversation)), std::string::npos) << frame << log;
    EXPECT_EQ(log.find("WebSocket error"), std::string::npos) << frame << log;
  }
  EXPECT_TRUE(support::StoredContents(conversation.ID).empty());
}

TEST_F(ChatSocketTest, ClosingLogsEveryCodeButGoingAwayAndDroppedConnections) {
  struct Case {
    std::string name;
    std::optional<std::uint16_t> code;  // none: the TCP connection is dropped
    std::string logged;                 // "" when no line
  };
  // The left line is expected in all four cases; only the error line depends on how the connection
  // ended. An empty `logged` means that no error line may appear at all.
  const std::vector<Case> cases = {
      {"normal", 1000, "WebSocket error: websocket: close 1000 (normal)"},
      {"going away", 1001, ""},
      {"policy", 1008, "WebSocket error: websocket: close 1008 (policy violation)"},
      {"dropped", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto ann1 = Join(ann);
    CaptureOutput err(2);
    if (c.code) ann1->Close(*c.code);
    else ann1->Drop();
    std::string log = err.WaitFor(Left(ann, conversation));
    EXPECT_NE(log.find(Left(ann, conversation)), std::string::npos) << c.name << log;
    if (c.logged.empty()) EXPECT_EQ(log.find("WebSocket error"), std::string::npos) << c.name << log;
    else EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << log;
  }
}

TEST_F(ChatSocketTest, AMessageOverTheCapClosesThatConnectionWithCode1009Only) {
  auto ann1 = Join(ann);
  auto bob1 = Join(bob);
  // The two sizes lie on either side of the cap: 900 KiB of content passes, while 1024 KiB plus
  // the JSON around it is too much.
  const std::string large(900 * 1024, 'x');
  ann1->Send(Chat(large));
  rapidjson::Document doc = ParseFrame(bob1->Read());
  if (doc.IsObject()) EXPECT_EQ(std::string(doc["content"].GetString()).size(), large.size());

  ann1->Send(Chat(std::string(1024 * 1024, 'y')));
  EXPECT_TRUE(ann1->WaitForEnd());
  EXPECT_EQ(ann1->close_reason().code, 1009);
  // The first message reached ann too before her connection ended.
  bob1->Send(Chat("still here"));
  rapidjson::Document after = ParseFrame(bob1->Read());
  if (after.IsObject()) EXPECT_STREQ(after["content"].GetString(), "still here");
  // The large message and "still here"; the refused one was never stored.
  EXPECT_EQ(support::StoredContents(conversation.ID).size(), 2u);
}

TEST_F(ChatSocketTest, DeactivationKeepsOpenConnectionsButRefusesNewOnes) {
  auto ann1 = Join(ann);
  auto bob1 = Join(bob);
  // The switch must have succeeded before the next message is sent, or that message would prove
  // nothing about a deactivated conversation.
  ASSERT_EQ(support::Send("PUT", "/api/admin/organizers/" + std::to_string(bob.ID) + "/disable-chat", "",
                          Bearer(TokenFor(MakeUser("admin@x.io", "admin"))))
                .status,
            200);
  // Still stored and delivered, as the active flag stops new upgrades and not messages on a
  // connection already open.
  bob1->Send(Chat("after the switch"));
  rapidjson::Document doc = ParseFrame(ann1->Read());
  if (doc.IsObject()) EXPECT_STREQ(doc["content"].GetString(), "after the switch");
  EXPECT_EQ(support::StoredContents(conversation.ID), std::vector<std::string>{"after the switch"});

  // Ann is a participant with a good token, so only the deactivation can explain the 403.
  WsClient late(support::Port(), Target(conversation.ID), Bearer(TokenFor(ann)));
  EXPECT_EQ(late.status(), 403);
  EXPECT_EQ(late.body(), ErrorBody("Conversation is not active"));
}

TEST_F(ChatSocketTest, AConversationWhoseConnectionsAllClosedServesNewOnes) {
  {
    auto ann1 = Join(ann);
    CaptureOutput err(2);
    ann1->Close(1001);
    // Without this wait Ann's second connection could join while the first is still registered,
    // and the conversation would never have been empty. The block then ends the capture before
    // Join starts another.
    err.WaitFor(Left(ann, conversation));
  }
  auto ann2 = Join(ann);
  auto bob2 = Join(bob);
  ann2->Send(Chat("again"));
  for (WsClient* client : {ann2.get(), bob2.get()}) {
    rapidjson::Document doc = ParseFrame(client->Read());
    if (doc.IsObject()) EXPECT_STREQ(doc["content"].GetString(), "again");
  }
}

TEST_F(ChatSocketTest, AFailedStoreIsLoggedDeliversNothingAndKeepsTheConnection) {
  auto ann1 = Join(ann);
  auto bob1 = Join(bob);
  {
    // The table is missing only within this block, so the insert fails with MySQL's error 1146, no
    // such table, and works again for "kept".
    support::HiddenTable hidden("messages");
    CaptureOutput err(2);
    ann1->Send(Chat("lost"));
    std::string log = err.WaitFor("Failed to save message: ");
    EXPECT_NE(log.find("Failed to save message: Error 1146"), std::string::npos) << log;
  }
  EXPECT_FALSE(bob1->Read(300ms).has_value());
  ann1->Send(Chat("kept"));
  // Bob's next frame being "kept" also rules out a late delivery of "lost".
  rapidjson::Document doc = ParseFrame(bob1->Read());
  if (doc.IsObject()) EXPECT_STREQ(doc["content"].GetString(), "kept");
}

// ---- slow and silent peers, on a server with short limits --------------------

class ChatLimitsTest : public ChatSocketTest {
 protected:
  // Runs once for the suite, while the inherited SetUp still renews the rows before each test.
  // With a ping every 200 ms and a read timeout of 600 ms, a peer that answers has about three
  // chances to move its deadline. The registry and engine are made before the route and server
  // that use them, and the route is added before the server starts.
  static void SetUpTestSuite() {
    support::Port();  // the database handle
    web::WebSocketLimits limits;
    limits.read_timeout = 600ms;
    limits.ping_period = 200ms;
    limits.write_timeout = 5s;
    limits.send_queue = 8;
    hubs_ = new chat::HubRegistry();
    engine_ = new web::Engine();
    engine_->GET("/ws/chat/:conversationID", {middleware::AuthMiddleware(), controllers::HandleWebSocket(*hubs_, limits)});
    server_ = new web::Server(*engine_, 2, 4, 0);
    // Port 0 lets the system choose a free port; the tests pass the returned number to Join to
    // reach this server and not the shared one.
    port_ = server_->Listen("127.0.0.1", 0);
    server_->Start();
  }
  static inline chat::HubRegistry* hubs_ = nullptr;
  static inline web::Engine* engine_ = nullptr;
  static inline web::Server* server_ = nullptr;
  static inline unsigned short port_ = 0;
};

TEST_F(ChatLimitsTest, APeerThatNeverAnswersPingsIsDroppedWhenTheReadDeadlinePasses) {
  auto silent = Join(ann, port_);   // sends, but never reads, so never answers a ping
  auto reader = Join(bob, port_);   // reads, and so answers every ping
  CaptureOutput err(2);
  const auto start = std::chrono::steady_clock::now();
  std::string log;
  // 3 seconds is five read timeouts of 600 ms, ample time for the drop. The reader has to read in
  // every round, or it would stop answering pings and be dropped as well.
  while (std::chrono::steady_clock::now() - start < 3s) {
    silent->Send(Chat("tick"));  // data frames do not move the deadline
    reader->Read(100ms);         // reading answers the pings
    log = err.WaitFor(Left(ann, conversation), 1, 0);
    if (log.find(Left(ann, conversation)) != std::string::npos) break;
  }
  EXPECT_NE(log.find(Left(ann, conversation)), std::string::npos) << log;
  // The reading peer outlives several more deadlines and is still served.
  const auto later = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - later < 1500ms) reader->Read(50ms);
  // Finishing only now makes the log cover the extra 1.5 seconds too, so the checks below would
  // catch a late drop of Bob.
  log = err.Finish();
  EXPECT_FALSE(reader->ended());
  EXPECT_EQ(log.find(Left(bob, conversation)), std::string::npos) << log;
  EXPECT_EQ(log.find("WebSocket error"), std::string::npos) << log;
}

TEST_F(ChatLimitsTest, APeerThatStopsReadingIsDroppedWhileOthersKeepReceiving) {
  auto sender = Join(bob, port_);
  CaptureOutput err(2);
  WsClient::Options tiny;
  tiny.receive_buffer = 4096;
  // Built by hand because Join takes no options; the wait for the joined line below does what Join
  // would have done.
  auto stalled = std::make_unique<WsClient>(port_, Target(conversation.ID), Bearer(TokenFor(ann)), tiny);
  ASSERT_TRUE(stalled->open());
  err.WaitFor(Joined(ann, conversation));

  const std::string chunk(32 * 1024, 'z');
  int sent = 0;
  std::string log;
  // At most 400 chunks of 32 KiB, 12.5 MiB in all, go out against a 4096-byte receive buffer and a
  // send queue limit of 8. The loop ends as soon as the log shows that Ann has left.
  for (; sent < 400; ++sent) {
    ASSERT_TRUE(sender->Send(Chat(chunk + std::to_string(sent))));
    // Reading its own copy after each send also keeps the sender from falling behind and being
    // dropped itself.
    rapidjson::Document doc = ParseFrame(sender->Read());  // the sender keeps receiving everything
    if (!doc.IsObject()) break;
    EXPECT_EQ(std::string(doc["content"].GetString()), chunk + std::to_string(sent));
    log = err.WaitFor(Left(ann, conversation), 1, 0);
    if (log.find(Left(ann, conversation)) != std::string::npos) break;
  }
  EXPECT_NE(log.find(Left(ann, conversation)), std::string::npos) << "still registered after " << sent << " messages";
  EXPECT_FALSE(sender->ended());
  // The stalled peer gets what was queued, then the end of the connection.
  EXPECT_TRUE(stalled->WaitForEnd(20s));
}

}  // namespace
