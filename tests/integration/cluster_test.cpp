// Three instances behind nginx, chat relayed through Redis, one MariaDB, as
// scripts/cluster.sh starts them: a token issued by one instance on the
// others, one conversation over every instance, the quota and the upload
// names kept across instances, first starts at once on an empty database,
// an instance killed and Redis restarted mid-chat, and a rolling restart
// under load.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "json/writer.h"
#include "models/quota_queries.h"
#include "support/chat_fixtures.h"
#include "support/loopback_ports.h"
#include "support/shell_command.h"
#include "support/test_app.h"
#include "support/ws_client.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Bearer;
using support::HttpResponse;
using support::WsClient;

// A GoogleTest environment picks free ports, starts the cluster through its shell script before
// the first case and stops it after the last. Each case empties the tables, makes its users and
// conversations with the test factories, and then talks to the instances over HTTP and WebSocket.
// Chat cases gather connections in a Room, let it settle, send messages marked "m-" and compare
// what the connections received. The cluster is shared, so a case that kills a process has to
// bring it back. Several cases name instances 0, 1 and 2 outright, so a change of this count
// reaches beyond the loops that use it.
constexpr int kInstances = 3;

std::string Env(const char* name) {
  // A std::string must not be built from a null pointer, so an unset variable reads the same as an
  // empty one.
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Any request; status 0 when the connection failed or broke.
HttpResponse Call(unsigned short port, const std::string& method, const std::string& target,
                  const std::string& body = "", const support::Headers& headers = {}) {
  // Some callers run on their own std::thread, where an escaping exception would end the whole
  // test program. Turning it into status 0 also lets a poll for readiness simply try again while
  // nothing listens yet.
  try {
    return support::Request(port, method, target, body, headers);
  } catch (const std::exception&) {
    return HttpResponse{};
  }
}

// True while PID runs; a zombie (exited, not yet reaped) counts as gone.
bool Alive(pid_t pid) {
  // The processes watched here were started by a shell, so they are not children of this one and
  // waitpid cannot tell about them; /proc can. A missing stat file means the process is gone.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  // The state follows the command name, which may itself hold ") ".
  const std::size_t name_end = text.rfind(") ");
  // The fields after the name are the state letter and then numbers, so the last ") " is the one
  // that ends the name. For "7 (a) b) S 1" it is the one after "b", and two characters on stands
  // the S.
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] != 'Z';
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so it runs at least once even with a zero timeout.
  // The deadline is looked at between two tests, so a slow condition can overrun it.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The cluster of this test, started once for every case.
struct Cluster {
  // Holds the pid files, the Redis configuration, the uploads and the logs of extra processes;
  // removed in TearDown.
  fs::path dir;
  unsigned short balancer = 0, first = 0, redis = 0, first_metrics = 0;

  // Counts from 0 and has to stay below kInstances: the metrics ports follow directly, so
  // Instance(3) would be the port of Metrics(0).
  unsigned short Instance(int i) const { return static_cast<unsigned short>(first + i); }
  unsigned short Metrics(int i) const { return static_cast<unsigned short>(first_metrics + i); }

  std::string Settings() const {
    // These are assignments in front of the bash command, so they hold for that one run of the
    // script and leave the test's own environment alone. EVENTS_API_BINARY is a string literal
    // from the build, joined to its neighbours by the compiler. The single quotes keep a path with
    // spaces in one piece.
    return "CLUSTER_DIR='" + dir.string() + "' CLUSTER_PORT=" + std::to_string(balancer) +
           " CLUSTER_FIRST_PORT=" + std::to_string(first) + " CLUSTER_REDIS_PORT=" + std::to_string(redis) +
           " CLUSTER_METRICS_FIRST_PORT=" + std::to_string(first_metrics) +
           " EVENTS_API_BIN='" EVENTS_API_BINARY "' DB_NAME='" + Env("TEST_DB_NAME") + "' UPLOADS_DIR='" +
           (dir / "uploads").string() + "' DRAIN_SECONDS=3";
  }

  support::CommandRun Script(const std::string& args) const {
    // Standard error is folded into the captured output so that a failed assertion can print why
    // the script failed. The script gets an empty standard input, so it cannot wait for the
    // terminal.
    return support::RunShellCommand(Settings() + " bash '" PROJECT_SOURCE_DIR "/scripts/cluster.sh' " + args +
                                    " 2>&1 </dev/null");
  }

  pid_t Pid(const std::string& name) const {
    std::ifstream in(dir / (name + ".pid"));
    // Stays 0 when the file is missing or holds no number. Callers must check for that before
    // kill(), since kill(0, ...) signals the caller's whole process group, this test included.
    pid_t pid = 0;
    in >> pid;
    return pid;
  }
};

// Filled in by the environment's SetUp before any case runs and just read from then on, so the
// load threads use it without a lock.
Cluster cluster;

class ClusterEnvironment : public ::testing::Environment {
 public:
  // The ports and the directory must be set before Script runs, because Settings reads them. A
  // fatal failure here makes GoogleTest skip the cases, but TearDown still runs and stops whatever
  // did start.
  void SetUp() override {
    support::App();  // the test's database, migrated, and the factories' store on it
    cluster.dir = fs::temp_directory_path() / ("cluster_test_" + std::to_string(::getpid()));
    fs::create_directories(cluster.dir);
    // One run of consecutive ports, shared out by offset. With three instances that is 8: if the
    // first is 40000, the balancer has 40000, Redis 40001, the instances 40002 to 40004 and their
    // metrics 40005 to 40007.
    unsigned short ports = support::FreePorts(2 * kInstances + 2);
    cluster.balancer = ports;
    cluster.redis = static_cast<unsigned short>(ports + 1);
    cluster.first = static_cast<unsigned short>(ports + 2);
    cluster.first_metrics = static_cast<unsigned short>(ports + 2 + kInstances);
    support::CommandRun started = cluster.Script("start " + std::to_string(kInstances));
    ASSERT_TRUE(WIFEXITED(started.wait_status) && WEXITSTATUS(started.wait_status) == 0) << started.output;
  }
  void TearDown() override {
    support::CommandRun stopped = cluster.Script("stop");
    EXPECT_TRUE(WIFEXITED(stopped.wait_status) && WEXITSTATUS(stopped.wait_status) == 0) << stopped.output;
    // The error_code overload does not throw, so a file left behind does not fail the run.
    std::error_code ec;
    fs::remove_all(cluster.dir, ec);
  }
};

// Registered during static initialization, ahead of the test run. GoogleTest takes ownership of
// the object and deletes it.
[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new ClusterEnvironment);

// Gives "" for anything but a JSON object with a string "content". Such a frame then matches no
// mark and lacks the "m-" prefix, so Room passes over it. The member checks come before the access
// because RapidJSON asserts on a missing member.
std::string ContentOf(const std::string& frame) {
  rapidjson::Document doc;
  doc.Parse(frame.c_str());
  if (!doc.IsObject() || !doc.HasMember("content") || !doc["content"].IsString()) return "";
  return doc["content"].GetString();
}

std::string Chat(const std::string& content) {
  return json::Object().Set("type", "message").Set("content", content).Render();
}

// Connections of one conversation, on any instance.
class Room {
 public:
  explicit Room(std::uint64_t conversation) : conversation_(conversation) {}

  WsClient& Join(unsigned short port, const models::User& user) {
    // The clients are held by pointer so that the reference returned here stays valid when a later
    // Join makes the vector grow.
    clients_.push_back(std::make_unique<WsClient>(port, "/ws/chat/" + std::to_string(conversation_),
                                                  Bearer(support::TokenFor(user))));
    EXPECT_TRUE(clients_.back()->open()) << clients_.back()->status() << " " << clients_.back()->body();
    // Keeps seen_ parallel to clients_: index i is the same connection in both.
    seen_.emplace_back();
    return *clients_.back();
  }
  WsClient& client(std::size_t i) { return *clients_[i]; }
  std::size_t size() const { return clients_.size(); }

  // Sends marks from the first connection until every connection has seen
  // one: from then on each of them is in its conversation on every instance.
  void Settle() {
    // Needs at least one connection. Marks differ from round to round, so one that arrives late
    // from an earlier round does not count for this one. A failed ASSERT here leaves just this
    // method, and the calling test goes on.
    for (int round = 0; round < 20; ++round) {
      const std::string mark = "settle-" + std::to_string(round);
      ASSERT_TRUE(clients_[0]->Send(Chat(mark)));
      bool all = true;
      // ReadUntil stands before "&& all" so that it still runs after another connection has missed
      // the mark; the other way round, the rest would be skipped and their frames left unread.
      for (std::size_t i = 0; i < clients_.size(); ++i) all = ReadUntil(i, mark, 2s) && all;
      if (all) return;
    }
    FAIL() << "the connections never all saw one message";
  }

  // Reads connection i until a frame with this content, keeping the others.
  bool ReadUntil(std::size_t i, const std::string& content, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      // Each read gets what is left of the total, so a stream of other frames cannot stretch the
      // timeout.
      auto frame = clients_[i]->Read(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!frame) return false;
      std::string got = ContentOf(*frame);
      // The matching frame is consumed without being kept, so marks should not begin with "m-", or
      // they would be missing from Messages.
      if (got == content) return true;
      Keep(i, got);
    }
    return false;
  }

  // The contents of the "m-" messages connection i has received, in order,
  // reading until it has `expected` of them and then briefly for any more.
  std::vector<std::string> Messages(std::size_t i, std::size_t expected) {
    // The count includes messages that ReadUntil kept earlier. The 10 s apply to a single frame,
    // not to the whole wait, and a read that brings none ends the loop with a short list for the
    // caller to report.
    while (seen_[i].size() < expected) {
      auto frame = clients_[i]->Read(10s);
      if (!frame) break;
      Keep(i, ContentOf(*frame));
    }
    while (auto extra = clients_[i]->Read(300ms)) Keep(i, ContentOf(*extra));
    // The short reads before this are what let a duplicate show up: without them, reading would
    // stop at the expected count and a second copy would stay unseen.
    return seen_[i];
  }

  // Clears what was kept, not what is still on its way: a frame not read yet is kept by a later
  // read.
  void Forget() {
    for (auto& s : seen_) s.clear();
  }

 private:
  void Keep(std::size_t i, const std::string& content) {
    // Marks such as "settle-3" and "probe-0" are dropped here, so they do not upset the exact
    // comparison of the counted messages.
    if (content.starts_with("m-")) seen_[i].push_back(content);
  }

  std::uint64_t conversation_;
  std::vector<std::unique_ptr<WsClient>> clients_;
  std::vector<std::vector<std::string>> seen_;
};

// Every connection saw exactly `sent` (each once), all in one order.
void ExpectOneOrder(Room& room, const std::set<std::string>& sent, const std::vector<std::size_t>& connections) {
  std::vector<std::string> first;
  for (std::size_t n = 0; n < connections.size(); ++n) {
    std::vector<std::string> got = room.Messages(connections[n], sent.size());
    // Both checks are needed. If a and b were sent and a, b, b arrived, the sets are equal and the
    // size gives the duplicate away; if a, a arrived, the size is right and the set is not.
    EXPECT_EQ(got.size(), sent.size()) << "connection " << connections[n];
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), sent) << "connection " << connections[n];
    // The first connection listed sets the order that the others must match.
    if (n == 0) first = got;
    EXPECT_EQ(got, first) << "connection " << connections[n] << " saw another order";
  }
}

class ClusterTest : public ::testing::Test {
 protected:
  // The instances keep running between cases; just the rows are cleared.
  void SetUp() override { support::ClearTables(); }
};

TEST_F(ClusterTest, ATokenIssuedByOneInstanceServesOnEveryOther) {
  const std::string account = R"({"name":"Ann","email":"ann@x.io","password":"secret12"})";
  // The account is made through the balancer and the login goes to instance 0, so the loop below
  // shows that the token does not depend on state held by the instance that issued it.
  ASSERT_EQ(Call(cluster.balancer, "POST", "/auth/register", account).status, 201);
  HttpResponse login =
      Call(cluster.Instance(0), "POST", "/auth/login", R"({"email":"ann@x.io","password":"secret12"})");
  ASSERT_EQ(login.status, 200) << login.body;
  rapidjson::Document doc;
  doc.Parse(login.body.c_str());
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("token")) << login.body;
  const std::string token = doc["token"].GetString();
  for (int i = 0; i < kInstances; ++i) {
    HttpResponse me = Call(cluster.Instance(i), "GET", "/auth/me", "", Bearer(token));
    EXPECT_EQ(me.status, 200) << "instance " << i << ": " << me.body;
    EXPECT_NE(me.body.find("ann@x.io"), std::string::npos) << me.body;
  }
}

TEST_F(ClusterTest, AConversationOverEveryInstanceGetsEachMessageOnceInOneOrder) {
  models::User ann = support::MakeUser("ann@x.io"), bob = support::MakeUser("bob@x.io");
  Room room(support::MakeConversation(ann.ID, {ann.ID, bob.ID}).ID);
  room.Join(cluster.Instance(0), ann);
  room.Join(cluster.Instance(1), bob);
  room.Join(cluster.Instance(2), ann);
  room.Join(cluster.balancer, bob);
  room.Settle();

  std::set<std::string> sent;
  for (int round = 0; round < 5; ++round) {
    for (std::size_t i = 0; i < room.size(); ++i) {
      // Names sender and round, so the contents are unique: "m-2-4" is the last of the five
      // messages of connection 2. Four connections and five rounds make 20.
      const std::string content = "m-" + std::to_string(i) + "-" + std::to_string(round);
      ASSERT_TRUE(room.client(i).Send(Chat(content)));
      sent.insert(content);
    }
  }
  ExpectOneOrder(room, sent, {0, 1, 2, 3});

  // Each instance's metrics show its part of the relay.
  for (int i = 0; i < kInstances; ++i) {
    // Connections 0 to 2 sent through instances 0 to 2, so all three have published by now and
    // neither relay counter may still be 0.
    HttpResponse scraped = Call(cluster.Metrics(i), "GET", "/metrics");
    ASSERT_EQ(scraped.status, 200) << "instance " << i;
    EXPECT_NE(scraped.body.find("\nevents_api_redis_connected 1\n"), std::string::npos) << scraped.body;
    for (const std::string name : {"events_api_chat_relay_published_total", "events_api_chat_relay_received_total"}) {
      // The newline in front and the space behind match the sample line itself, not a comment line
      // that mentions the name.
      const std::size_t at = scraped.body.find("\n" + name + " ");
      ASSERT_NE(at, std::string::npos) << name << " missing:\n" << scraped.body;
      // The offset skips the newline, the name and the space, which leaves the value. Comparing
      // with "0\n" tells 0 from a number that merely starts differently, such as 10.
      EXPECT_NE(scraped.body.compare(at + name.size() + 2, 2, "0\n"), 0) << name << " is 0";
    }
  }
}

TEST_F(ClusterTest, TheQuotaHoldsForCreationsSpreadOverTheInstances) {
  models::User organizer = support::MakeUser("org@x.io", "organizer", "approved");
  models::Store store = support::Store();
  ASSERT_TRUE(models::CreateQuota(store, organizer.ID, 5, util::Time::Now()).ok());
  const support::Headers auth = Bearer(support::TokenFor(organizer));

  std::atomic<int> created = 0, refused = 0, other = 0;
  std::vector<std::thread> callers;
  for (int t = 0; t < 12; ++t) {
    // The loop variable t is captured by value because it changes while the threads run; the rest
    // is captured by reference and outlives them thanks to the join below. Twelve callers put four
    // requests on each instance.
    callers.emplace_back([&, t] {
      HttpResponse res =
          Call(cluster.Instance(t % kInstances), "POST", "/events", R"({"title":"Launch","status":"published"})", auth);
      (res.status == 200 ? created : res.status == 429 ? refused : other)++;
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(created, 5);
  EXPECT_EQ(refused, 7);
  EXPECT_EQ(other, 0);
  auto quota = models::FindQuota(store, organizer.ID);
  ASSERT_TRUE(quota.ok());
  // Five created and seven refused account for all twelve calls; the stored count shows that the
  // refused ones did not raise it.
  EXPECT_EQ(quota->EventsCreatedThisMonth, 5);
}

const std::string kBoundary = "----ClusterBoundary";

// The file name is the same in every body, which is what makes two uploads compete for one name.
// The boundary has to equal the one in the Content-Type header of the request.
std::string UploadBody(const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"same.png\"\r\n" +
         "Content-Type: image/png\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
}

TEST_F(ClusterTest, UploadsOfOneNameAtOnceThroughTwoInstancesKeepBothFiles) {
  models::User ann = support::MakeUser("ann@x.io");
  support::Headers headers = Bearer(support::TokenFor(ann));
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + kBoundary);

  for (int round = 0; round < 5; ++round) {
    HttpResponse answers[2];
    // The two threads write different elements of answers, so no lock is needed.
    std::thread other([&] { answers[1] = Call(cluster.Instance(1), "POST", "/upload/image", UploadBody("two"), headers); });
    answers[0] = Call(cluster.Instance(0), "POST", "/upload/image", UploadBody("one"), headers);
    // Must come before the assertions: they read answers[1], and an early return with the thread
    // still joinable would end the program.
    other.join();

    std::set<std::string> urls;
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(answers[i].status, 200) << answers[i].body;
      rapidjson::Document doc;
      doc.Parse(answers[i].body.c_str());
      ASSERT_TRUE(doc.IsObject() && doc.HasMember("url")) << answers[i].body;
      const std::string url = doc["url"].GetString();
      // A set, so two uploads given the same name would leave one entry and fail the size check
      // after the loop.
      urls.insert(url);
      // Any instance serves the file that this answer names.
      HttpResponse served = Call(cluster.Instance(2), "GET", url);
      EXPECT_EQ(served.status, 200) << url;
      EXPECT_EQ(served.body, i == 0 ? "one" : "two") << url;
    }
    EXPECT_EQ(urls.size(), 2u) << "round " << round;
  }
}

TEST_F(ClusterTest, RedisStoppedAndStartedMidChat) {
  models::User ann = support::MakeUser("ann@x.io"), bob = support::MakeUser("bob@x.io");
  Room room(support::MakeConversation(ann.ID, {ann.ID, bob.ID}).ID);
  room.Join(cluster.Instance(0), ann);
  room.Join(cluster.Instance(0), bob);
  room.Join(cluster.Instance(1), bob);
  room.Settle();

  // Redis goes away: the instance that stores a message still delivers it
  // to its own connections, and every instance keeps serving.
  const pid_t redis = cluster.Pid("redis");
  ASSERT_GT(redis, 0);
  ASSERT_EQ(::kill(redis, SIGKILL), 0);
  // Waits for the process to be gone, so that the messages below are sent with no Redis at all.
  ASSERT_TRUE(WaitUntil([&] { return !Alive(redis); }, 10s));
  std::set<std::string> during;
  for (int i = 0; i < 3; ++i) {
    during.insert("m-during-" + std::to_string(i));
    ASSERT_TRUE(room.client(0).Send(Chat("m-during-" + std::to_string(i))));
  }
  // Connection 2 is left out: it is on another instance, which these messages can reach only
  // through the relay.
  ExpectOneOrder(room, during, {0, 1});
  for (int i = 0; i < kInstances; ++i) EXPECT_EQ(Call(cluster.Instance(i), "GET", "/healthz").status, 200);

  // Redis is back on its port: delivery across instances resumes, once each.
  support::CommandRun restarted = support::RunShellCommand(
      "redis-server '" + (cluster.dir / "redis" / "redis.conf").string() + "' >/dev/null 2>&1 </dev/null & echo $! >'" +
      (cluster.dir / "redis.pid").string() + "'");
  // Redis was put in the background, so this says that the shell did its part, not that Redis
  // answers. The probes below find that out. The new pid replaces the old one in the file that Pid
  // reads.
  ASSERT_EQ(restarted.wait_status, 0);
  room.Forget();
  bool relayed = false;
  // Up to 40 probes of 500 ms, about 20 s, for the instances to find Redis again. Connection 2 is
  // the one to watch, as it is not on the sender's instance.
  for (int round = 0; round < 40 && !relayed; ++round) {
    const std::string mark = "probe-" + std::to_string(round);
    ASSERT_TRUE(room.client(0).Send(Chat(mark)));
    relayed = room.ReadUntil(2, mark, 500ms);
  }
  ASSERT_TRUE(relayed) << "no message reached the other instance after Redis came back";
  // The probes showed one direction for one connection; this waits for all three and reads the
  // leftover probes off the other two.
  room.Settle();
  // A second time, because a message from the outage may have been kept while reading up to the
  // marks, and the comparison below allows no extras.
  room.Forget();
  std::set<std::string> after;
  for (int i = 0; i < 6; ++i) {
    const std::string content = "m-after-" + std::to_string(i);
    after.insert(content);
    ASSERT_TRUE(room.client(i % 3).Send(Chat(content)));
  }
  ExpectOneOrder(room, after, {0, 1, 2});
}

TEST_F(ClusterTest, AnInstanceKilledMidChatLeavesTheOthersServing) {
  models::User ann = support::MakeUser("ann@x.io"), bob = support::MakeUser("bob@x.io");
  const std::uint64_t conversation = support::MakeConversation(ann.ID, {ann.ID, bob.ID}).ID;
  Room room(conversation);
  room.Join(cluster.Instance(0), ann);
  room.Join(cluster.Instance(1), bob);
  room.Join(cluster.Instance(2), bob);
  room.Settle();

  // The pid files count from 1 and Instance() from 0, so this is Instance(2), where connection 2
  // is.
  const pid_t victim = cluster.Pid("instance-3");
  ASSERT_GT(victim, 0);
  ASSERT_EQ(::kill(victim, SIGKILL), 0);
  EXPECT_TRUE(room.client(2).WaitForEnd(10s)) << "the killed instance's connection is still open";

  // The ones left go on, and a client that reconnects through the load
  // balancer lands on an instance that lives.
  Room again(conversation);
  again.Join(cluster.Instance(0), ann);
  again.Join(cluster.Instance(1), bob);
  // As many connections as there are instances, so that the balancer has more than one chance to
  // pick the dead one.
  for (int i = 0; i < 3; ++i) again.Join(cluster.balancer, bob);
  again.Settle();
  std::set<std::string> sent;
  for (int i = 0; i < 5; ++i) {
    sent.insert("m-left-" + std::to_string(i));
    // Connections 0 and 1 take turns sending; the three behind the balancer just listen.
    ASSERT_TRUE(again.client(i % 2).Send(Chat("m-left-" + std::to_string(i))));
  }
  ExpectOneOrder(again, sent, {0, 1, 2, 3, 4});

  // Later cases use the same cluster and expect three running instances.
  support::CommandRun restarted = cluster.Script("restart");
  ASSERT_EQ(restarted.wait_status, 0) << restarted.output;
}

TEST_F(ClusterTest, ThreeFirstStartsAtOnceOnAnEmptyDatabase) {
  const std::string name = Env("TEST_DB_NAME") + "_first";
  // Clears away what an interrupted run may have left, so that the servers really start on an
  // empty database.
  support::ExecSql("DROP DATABASE IF EXISTS `" + name + "`");
  support::ExecSql("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4");
  const unsigned short first = support::FreePorts(3);
  std::string script;
  // The "&" lets the shell start the next server without waiting for this one. The servers' output
  // goes to log files, so the captured output holds nothing but one pid per line.
  for (int i = 0; i < 3; ++i) {
    script += "PORT=" + std::to_string(first + i) + " LISTEN_ADDRESS=127.0.0.1 DB_NAME='" + name + "' '" +
              EVENTS_API_BINARY "' >'" + (cluster.dir / ("first-" + std::to_string(i) + ".log")).string() +
              "' 2>&1 </dev/null & echo $!\n";
  }
  support::CommandRun started = support::RunShellCommand(script);
  std::vector<pid_t> pids;
  std::istringstream lines(started.output);
  for (pid_t pid; lines >> pid;) pids.push_back(pid);
  ASSERT_EQ(pids.size(), 3u) << started.output;

  for (int i = 0; i < 3; ++i) {
    // Call gives status 0 until the server listens, so this polls through the whole start.
    EXPECT_TRUE(WaitUntil([&] { return Call(static_cast<unsigned short>(first + i), "GET", "/readyz").status == 200; },
                          30s))
        << "instance " << i << " never became ready; alive: " << Alive(pids[i]);
  }
  // With -N and -B the client prints the bare value, without heading or frame, so the output can
  // be compared as text.
  support::CommandRun tables = support::RunShellCommand(
      "MYSQL_PWD=\"$DB_PASSWORD\" mariadb --no-defaults -h \"$DB_HOST\" -P \"$DB_PORT\" -u \"$DB_USER\" -N -B -e "
      "\"SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" + name + "'\"");
  EXPECT_EQ(tables.output, "10\n");
  // All are signalled before any is waited for, so they shut down side by side. The database is
  // dropped after they have ended.
  for (pid_t pid : pids) ::kill(pid, SIGTERM);
  for (pid_t pid : pids) EXPECT_TRUE(WaitUntil([&] { return !Alive(pid); }, 15s)) << pid;
  support::ExecSql("DROP DATABASE IF EXISTS `" + name + "`");
}

// Steady mixed load through nginx while every instance is restarted in turn:
// every request is answered as it would be without the restart, and every
// event whose creation was answered is stored.
TEST_F(ClusterTest, ARollingRestartUnderLoadLosesNoRequest) {
  models::User admin = support::MakeUser("admin@x.io", "admin");
  const support::Headers auth = Bearer(support::TokenFor(admin));
  const std::string event_target = "/public/events/" + std::to_string(support::MakeEvent(admin.ID, "Seen").ID);

  models::User ann = support::MakeUser("ann@x.io");
  Room room(support::MakeConversation(ann.ID, {ann.ID}).ID);
  room.Join(cluster.balancer, ann);

  std::atomic<bool> stop = false;
  std::mutex mutex;
  std::map<std::string, int> failures;  // what went wrong, and how often
  std::vector<std::uint64_t> created;
  std::atomic<int> answered = 0;
  // Takes the mutex, which is not recursive, so it must not be called with the lock held.
  auto fail = [&](const std::string& what) {
    std::lock_guard lock(mutex);
    ++failures[what];
  };
  std::vector<std::thread> load;
  for (int t = 0; t < 3; ++t) {
    load.emplace_back([&, t] {
      for (int n = 0; !stop; ++n) {
        // The offset t sets the threads one step apart: in round 0 they do cases 0, 1 and 2, in
        // round 1 cases 1, 2 and 0, so reads and writes overlap throughout.
        switch ((n + t) % 3) {
          case 0: {
            HttpResponse res = Call(cluster.balancer, "GET", event_target);
            if (res.status != 200) fail("GET public event: " + std::to_string(res.status));
            break;
          }
          case 1: {
            HttpResponse res = Call(cluster.balancer, "GET", "/auth/me", "", auth);
            if (res.status != 200) fail("GET /auth/me: " + std::to_string(res.status));
            break;
          }
          default: {
            HttpResponse res = Call(cluster.balancer, "POST", "/events", R"({"title":"Load"})", auth);
            rapidjson::Document doc;
            doc.Parse(res.body.c_str());
            if (res.status != 200 || !doc.IsObject() || !doc.HasMember("ID") || !doc["ID"].IsUint64()) {
              // The body is cut to 80 characters because the text is a key of the map; like
              // failures are counted together.
              fail("POST /events: " + std::to_string(res.status) + " " + res.body.substr(0, 80));
            } else {
              std::lock_guard lock(mutex);
              created.push_back(doc["ID"].GetUint64());
            }
          }
        }
        ++answered;
      }
    });
  }
  // A second of load before the restart and one after it, so that requests are under way when it
  // begins and still come once it is done.
  std::this_thread::sleep_for(1s);
  support::CommandRun restarted = cluster.Script("restart");
  std::this_thread::sleep_for(1s);
  stop = true;
  // Joined before the first ASSERT, which could return with threads still running. From here on
  // failures and created are read without the lock.
  for (auto& l : load) l.join();

  ASSERT_EQ(restarted.wait_status, 0) << restarted.output;
  EXPECT_TRUE(failures.empty()) << [&] {
    std::string all;
    for (const auto& [what, count] : failures) all += std::to_string(count) + " x " + what + "\n";
    return all;
  }();
  // Guards against an empty success: if the load had stalled, there would be few failures to find.
  EXPECT_GT(answered, 100);
  ASSERT_FALSE(created.empty());
  for (std::uint64_t id : created) EXPECT_EQ(support::Stored<models::Event>(id).ID, id);

  // The chat connection's instance went away politely.
  EXPECT_TRUE(room.client(0).WaitForEnd(10s));
  // 1001 is the WebSocket code for "going away". An instance that was simply killed would have
  // sent no close frame.
  EXPECT_EQ(room.client(0).close_reason().code, 1001);
}

}  // namespace
