// Conversations, the lists of people to talk to, the organizer chat switch,
// the message history with its paging, and the hourly expiry pass.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <set>

#include "jobs/jobs.h"
#include "json/writer.h"
#include "support/answers.h"
#include "support/capture_output.h"
#include "support/chat_fixtures.h"
#include "support/test_app.h"

namespace {

using support::ErrorBody;

using support::Bearer;
using support::Get;
using support::HttpResponse;
using support::MakeConversation;
using support::MakeMessage;
using support::MakeUser;
using support::Send;
using support::TokenFor;

// Being non-void, this function can only use the EXPECT form of a check, so a parse failure is
// recorded but the test runs on. The caller then gets a null document, which is why several tests
// ask IsArray() before they index the result.
rapidjson::Document Parse(const HttpResponse& res) {
  rapidjson::Document doc;
  doc.Parse(res.body.c_str());
  EXPECT_FALSE(doc.HasParseError()) << res.body;
  return doc;
}

// The "id"s of a JSON array of users, sorted.
std::vector<std::uint64_t> UserIds(const rapidjson::Value& users) {
  std::vector<std::uint64_t> ids;
  // Every expected list in these tests holds at least one id, so an answer that is no array fails
  // the comparison instead of tripping an assertion inside RapidJSON.
  if (!users.IsArray()) return ids;
  for (const auto& u : users.GetArray()) ids.push_back(u["id"].GetUint64());
  // Sorting makes the checks independent of the order in the answer. Duplicates are kept, so a
  // user answered twice still fails. Expected lists must therefore be written in ascending id
  // order, which for fixture users is the order they were created in.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Counts every stored conversation, whoever takes part. A failed read gives -1, which no real
// count can equal, so a comparison with an expected count fails too.
std::int64_t ConversationCount() {
  auto n = support::Store().Count<models::Conversation>();
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

// Negative hours give a time in the past: InHours(-1) is the expiry of a message that ran out an
// hour ago. The LL suffix makes the multiplication 64 bits wide.
util::Time InHours(int hours) { return util::Time::Now().AddSeconds(hours * 3600LL); }

// Each test starts from empty tables and the same three users, one per role. Tests refer to them
// by their stored ids and not by literal numbers.
class ConversationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes first, since it would otherwise remove the users made below. Several tests
    // compare whole lists or whole-table counts, and rows left by an earlier test would break
    // them.
    support::ClearTables();
    admin = MakeUser("admin@x.io", "admin");
    organizer = MakeUser("org@x.io", "organizer", "approved");
    attendee = MakeUser("att@x.io", "attendee");
  }
  models::User admin, organizer, attendee;
};

// ---- opening a conversation --------------------------------------------------

TEST_F(ConversationsTest, CreateAddsTheListedUsersAndTheCreator) {
  const std::string caller = std::to_string(attendee.ID);
  const std::string org = std::to_string(organizer.ID);
  struct Case {
    std::string name, body;
    std::vector<std::uint64_t> participants;  // as answered, sorted
    std::vector<std::string> log;             // lines expected among the log
  };
  // The listed ids are added before the creator. When callers list themselves, it is therefore the
  // creator's own row that is refused as a duplicate, and when an id comes twice, the second copy
  // is. Neither refusal fails the request: the answer stays 200 and shows each person once. For
  // the unknown user the log reports 9999 as added, while the answer holds the caller alone.
  const std::vector<Case> cases = {
      {"empty body", "{}", {attendee.ID},
       {"[CreateConversation] UserID: " + caller + ", Type: , ParticipantIDs: []",
        "[CreateConversation] Added creator " + caller + " to conversation "}},
      {"one recipient", R"({"type":"direct","participant_ids":[)" + org + "]}", {organizer.ID, attendee.ID},
       {"[CreateConversation] UserID: " + caller + ", Type: direct, ParticipantIDs: [" + org + "]",
        "[CreateConversation] Added participant " + org + " to conversation "}},
      {"caller listed", R"({"participant_ids":[)" + caller + "]}", {attendee.ID},
       {"[CreateConversation] Added participant " + caller + " to conversation ",
        "[CreateConversation] Failed to add creator " + caller + ": Error 1062 (23000): Duplicate entry"}},
      {"same id twice", R"({"participant_ids":[)" + org + "," + org + "]}", {organizer.ID, attendee.ID},
       {"[CreateConversation] UserID: " + caller + ", Type: , ParticipantIDs: [" + org + " " + org + "]",
        "[CreateConversation] Failed to add participant " + org + ": Error 1062"}},
      {"unknown user", R"({"participant_ids":[9999]})", {attendee.ID},
       {"[CreateConversation] Added participant 9999 to conversation "}},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the log lines of one case from satisfying the
    // expectations of the next.
    support::CaptureOutput err(2);
    HttpResponse res = Send("POST", "/api/chat/conversations", c.body, Bearer(TokenFor(attendee)));
    const std::string log = err.Finish();
    // This must stop the test, because an error body has no "participants" or "id" member and
    // RapidJSON asserts on a missing member.
    ASSERT_EQ(res.status, 200) << c.name << ": " << res.body;
    rapidjson::Document doc = Parse(res);
    EXPECT_EQ(UserIds(doc["participants"]), c.participants) << c.name;
    EXPECT_NE(log.find("[CreateConversation] Created conversation ID: " + std::to_string(doc["id"].GetUint64())),
              std::string::npos)
        << c.name << log;
    // The logged number is that of the people answered, not of the links stored: for the unknown
    // user it is 1, although two links exist.
    EXPECT_NE(log.find("[CreateConversation] Response conversation has " + std::to_string(c.participants.size()) +
                       " participants"),
              std::string::npos)
        << c.name << log;
    // The "Added" texts in the table end just before the conversation id, which is known only
    // after the request, so they are looked up as substrings.
    for (const auto& line : c.log) EXPECT_NE(log.find(line), std::string::npos) << c.name << ": " << line << "\n" << log;
  }

  // The link to a user who does not exist is stored although nobody shows for it.
  auto links = support::Store().Count<models::ConversationParticipant>(models::Query().Where("user_id = ?", {9999}));
  ASSERT_TRUE(links.ok());
  EXPECT_EQ(*links, 1);
}

TEST_F(ConversationsTest, CreateAnswersTheStoredRecordWithItsCreator) {
  HttpResponse res = Send("POST", "/api/chat/conversations",
                          R"({"type":"support","name":"<help>","is_paid_feature":true})", Bearer(TokenFor(admin)));
  ASSERT_EQ(res.status, 200) << res.body;
  rapidjson::Document doc = Parse(res);
  EXPECT_STREQ(doc["type"].GetString(), "support");
  EXPECT_NE(res.body.find(R"("name":"\u003chelp\u003e")"), std::string::npos) << res.body;
  EXPECT_EQ(doc["created_by_id"].GetUint64(), admin.ID);
  EXPECT_STREQ(doc["created_by"]["email"].GetString(), "admin@x.io");
  EXPECT_TRUE(doc["is_active"].GetBool());
  EXPECT_TRUE(doc["is_paid_feature"].GetBool());
  // A new conversation answers null for both the time and the messages. The list endpoint differs:
  // there a conversation without messages carries an empty array.
  EXPECT_TRUE(doc["last_message_at"].IsNull());
  EXPECT_TRUE(doc["messages"].IsNull());
  // Searching the raw text also covers the user objects nested under the creator and the
  // participants.
  EXPECT_EQ(res.body.find("password"), std::string::npos);
}

// The users the log reports added as participants: one per "Added participant
// <id> to ..." line, the listed ones of each "Added participants [<ids>] to
// ..." line; `lines` counts the lines.
std::multiset<std::uint64_t> LoggedAdditions(const std::string& log, std::size_t& lines) {
  // A multiset keeps repeats, so an id reported as added twice will not equal an expectation that
  // names it once.
  std::multiset<std::uint64_t> ids;
  lines = 0;
  // The two line forms part right after "participant", one going on with a blank and the other
  // with "s [". The loop searches for their common start and then tells them apart by the longer
  // prefix. Lines about the creator or about failures begin differently and are not counted.
  const std::string one = "[CreateConversation] Added participant ", many = "[CreateConversation] Added participants [";
  std::size_t at = 0;
  while ((at = log.find("[CreateConversation] Added participant", at)) != std::string::npos) {
    // If the last line has no newline, end is npos: substr then takes the rest of the text, and
    // the next find from npos ends the loop.
    const std::size_t end = log.find('\n', at);
    std::string line = log.substr(at, end - at);
    at = end;
    ++lines;
    if (line.rfind(many, 0) == 0) {
      // many.size() is the position just after the opening bracket, so this cuts out the text
      // between the brackets. A line with "[4 7]" leaves "4 7".
      std::string list = line.substr(many.size(), line.find(']', many.size()) - many.size());
      std::size_t pos = 0;
      // For "4 7" the first round finds the blank at 1 and reads 4, and pos becomes 2. The second
      // finds no blank, takes the end at 3 and reads 7, and pos 4 ends the loop.
      while (pos < list.size()) {
        std::size_t next = list.find(' ', pos);
        if (next == std::string::npos) next = list.size();
        ids.insert(std::stoull(list.substr(pos, next - pos)));
        pos = next + 1;
      }
    } else {
      // stoull stops at the first character that is no digit, so the " to conversation ..." after
      // the id does no harm.
      ids.insert(std::stoull(line.substr(one.size())));
    }
  }
  return ids;
}

TEST_F(ConversationsTest, CreateWithALongListWritesItInBatches) {
  constexpr int kListed = 3000;
  // seq_1_to_3000 is a virtual table of MariaDB's Sequence engine, which lets one statement insert
  // all the people instead of one call for each.
  support::ExecSql("INSERT INTO users (created_at, updated_at, name, email, password, role) "
                   "SELECT NOW(3), NOW(3), CONCAT('p', seq), CONCAT('p', seq, '@bulk.io'), '', 'attendee' "
                   "FROM seq_1_to_" + std::to_string(kListed));
  auto people = support::Store().Find<models::User>(
      models::Query().Where("email LIKE ?", {std::string("%@bulk.io")}).Order("id"));
  ASSERT_TRUE(people.ok());
  ASSERT_EQ(people->size(), static_cast<std::size_t>(kListed));
  // Every person once, the caller among them, and one person a second time.
  std::vector<std::uint64_t> listed;
  for (const auto& u : *people) listed.push_back(u.ID);
  // The caller goes in at index 1000, which makes 3001 ids. Index 5 lies before that point and is
  // still the sixth person, whose id is put in again at index 2000. The list ends with 3002
  // entries, both irregular ones deep inside it, so that batches have to cope with them.
  listed.insert(listed.begin() + 1000, attendee.ID);
  const std::uint64_t repeated = listed[5];
  listed.insert(listed.begin() + 2000, repeated);
  std::string ids;
  for (std::uint64_t id : listed) ids += (ids.empty() ? "" : ",") + std::to_string(id);

  support::CaptureOutput err(2);
  HttpResponse res = Send("POST", "/api/chat/conversations", R"({"participant_ids":[)" + ids + "]}",
                          Bearer(TokenFor(attendee)));
  const std::string log = err.Finish();
  ASSERT_EQ(res.status, 200) << res.body.substr(0, 200);
  rapidjson::Document doc = Parse(res);
  // 3001 people are the 3000 listed and the caller. The repeated id adds nobody, and the creator's
  // own row is refused because the caller was already listed. The row count below has to agree,
  // which shows that a refused row does not take its neighbours with it.
  EXPECT_EQ(doc["participants"].Size(), kListed + 1u);
  const std::uint64_t conversation = doc["id"].GetUint64();
  auto rows = support::Store().Count<models::ConversationParticipant>(
      models::Query().Where("conversation_id = ?", {conversation}));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, kListed + 1);

  // The refused rows are logged one by one, as always; the rows that went in
  // are logged a batch to a line.
  EXPECT_NE(log.find("[CreateConversation] Failed to add participant " + std::to_string(repeated) +
                     ": Error 1062 (23000): Duplicate entry"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_NE(log.find("[CreateConversation] Failed to add creator " + std::to_string(attendee.ID) +
                     ": Error 1062 (23000): Duplicate entry"),
            std::string::npos);
  std::size_t lines = 0;
  std::multiset<std::uint64_t> added = LoggedAdditions(log, lines);
  std::vector<std::uint64_t> distinct(listed);
  // Index 2000 holds the second copy of the repeated id. Without it each of the 3001 ids occurs
  // once, just as the log should report them.
  distinct.erase(distinct.begin() + 2000);
  EXPECT_EQ(added, std::multiset<std::uint64_t>(distinct.begin(), distinct.end()));
  // 3002 / 100 is 30 in integer division, so 3001 added ids may take up at most 30 lines. Writing
  // row by row would give a line for each id and fail here.
  EXPECT_LE(lines, listed.size() / 100);
}

TEST_F(ConversationsTest, CreateRefusesBodiesThatDoNotBindAndStoresNothing) {
  struct Case {
    std::string name, body, error;
  };
  // An empty body and one that breaks off have different messages. A number of the wrong kind is
  // quoted in the error, whereas a string is only called a string. A bad element names the type
  // uint64, a bad list the type []uint64.
  const std::vector<Case> cases = {
      {"empty", "", "EOF"},
      {"cut off", R"({"participant_ids":[1)", "unexpected EOF"},
      {"negative id", R"({"participant_ids":[-1]})", "json: cannot unmarshal number -1 into field participant_ids of type uint64"},
      {"fractional id", R"({"participant_ids":[1.5]})", "json: cannot unmarshal number 1.5 into field participant_ids of type uint64"},
      {"id as text", R"({"participant_ids":["2"]})", "json: cannot unmarshal string into field participant_ids of type uint64"},
      {"list as number", R"({"participant_ids":2})", "json: cannot unmarshal number 2 into field participant_ids of type []uint64"},
      {"flag as text", R"({"is_paid_feature":"yes"})", "json: cannot unmarshal string into field is_paid_feature of type bool"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", "/api/chat/conversations", c.body, Bearer(TokenFor(attendee)));
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.name;
  }
  // The tables were emptied before the test and it creates no conversation itself, so zero means
  // that each body was refused before anything was written.
  EXPECT_EQ(ConversationCount(), 0);
}

// ---- the caller's conversations ----------------------------------------------

TEST_F(ConversationsTest, ListHoldsTheCallersActiveConversationsNewestFirstWithPeopleAndMessages) {
  models::Conversation older = MakeConversation(attendee.ID, {attendee.ID, organizer.ID}, "older");
  models::Conversation newer = MakeConversation(admin.ID, {admin.ID, attendee.ID}, "newer");
  MakeConversation(admin.ID, {admin.ID, organizer.ID}, "not mine");
  models::Conversation inactive = MakeConversation(attendee.ID, {attendee.ID}, "inactive");
  support::ExecSql("UPDATE conversations SET is_active = false WHERE id = " + std::to_string(inactive.ID));
  // The two conversations are created so close together that their times might not settle the
  // order. Moving one back a minute makes "newest first" certain.
  support::ExecSql("UPDATE conversations SET created_at = created_at - INTERVAL 1 MINUTE WHERE id = " +
                   std::to_string(older.ID));
  MakeMessage(older.ID, organizer.ID, "live", InHours(24));
  MakeMessage(older.ID, organizer.ID, "expired", InHours(-1));
  models::Message hidden = MakeMessage(older.ID, organizer.ID, "flagged deleted", InHours(24));
  support::ExecSql("UPDATE messages SET is_deleted = true WHERE id = " + std::to_string(hidden.ID));

  HttpResponse res = Get("/api/chat/conversations", Bearer(TokenFor(attendee)));
  ASSERT_EQ(res.status, 200) << res.body;
  rapidjson::Document doc = Parse(res);
  ASSERT_TRUE(doc.IsArray());
  // Four conversations exist. "not mine" drops out because the caller takes no part in it, and
  // "inactive" because its flag was cleared.
  ASSERT_EQ(doc.Size(), 2u) << res.body;
  EXPECT_STREQ(doc[0]["name"].GetString(), "newer");
  EXPECT_STREQ(doc[1]["name"].GetString(), "older");
  EXPECT_EQ(UserIds(doc[0]["participants"]), (std::vector<std::uint64_t>{admin.ID, attendee.ID}));
  EXPECT_EQ(doc[0]["created_by"]["id"].GetUint64(), 0u);  // not loaded
  EXPECT_TRUE(doc[0]["messages"].IsArray());
  EXPECT_EQ(doc[0]["messages"].Size(), 0u);
  // Expired messages stay listed here until the expiry pass removes them.
  std::set<std::string> contents;
  for (const auto& m : doc[1]["messages"].GetArray()) contents.insert(m["content"].GetString());
  // The message flagged as deleted is left out although its expiry is a day ahead. A set is
  // compared, so the order of messages is not tested here.
  EXPECT_EQ(contents, (std::set<std::string>{"live", "expired"}));

  HttpResponse none = Get("/api/chat/conversations", Bearer(TokenFor(MakeUser("new@x.io"))));
  EXPECT_EQ(none.status, 200);
  // A caller without conversations gets an empty array, not null.
  EXPECT_EQ(none.body, "[]");
}

// Lists longer than a page of the database come whole: every participant
// and message once, conversations kept apart, and the history's paging cuts
// the same rows from its order as a whole read does, also where many
// messages share one creation time.
TEST_F(ConversationsTest, ListsLongerThanAPageComeWholeAndInOrder) {
  std::vector<std::uint64_t> people{attendee.ID};
  for (int i = 0; i < 300; ++i) people.push_back(MakeUser("p" + std::to_string(i) + "@x.io").ID);
  models::Conversation crowded = MakeConversation(attendee.ID, people, "crowded");
  models::Conversation quiet = MakeConversation(attendee.ID, {attendee.ID, organizer.ID}, "quiet");
  support::ExecSql("UPDATE conversations SET created_at = created_at - INTERVAL 1 MINUTE WHERE id = " +
                   std::to_string(crowded.ID));
  // All 600 messages share this creation time, so sorting by it alone would leave their order
  // open, and pages read by separate queries could overlap or miss rows.
  const util::Time same = util::Time::Now().AddSeconds(-60);
  std::set<std::uint64_t> stored;
  for (int i = 0; i < 600; ++i) stored.insert(MakeMessage(crowded.ID, attendee.ID, "c" + std::to_string(i), InHours(24), same).ID);
  MakeMessage(quiet.ID, organizer.ID, "hello", InHours(24));

  rapidjson::Document list = Parse(Get("/api/chat/conversations", Bearer(TokenFor(attendee))));
  ASSERT_TRUE(list.IsArray());
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_STREQ(list[0]["name"].GetString(), "quiet");
  ASSERT_EQ(list[0]["messages"].Size(), 1u);
  EXPECT_STREQ(list[0]["messages"][0]["content"].GetString(), "hello");
  std::vector<std::uint64_t> expected_people = people;
  std::sort(expected_people.begin(), expected_people.end());
  EXPECT_EQ(UserIds(list[1]["participants"]), expected_people);
  std::set<std::uint64_t> listed;
  for (const auto& m : list[1]["messages"].GetArray()) {
    EXPECT_EQ(m["conversation_id"].GetUint64(), crowded.ID);
    listed.insert(m["id"].GetUint64());
  }
  // The size is checked besides the set, because a set would swallow a message listed twice.
  EXPECT_EQ(list[1]["messages"].Size(), 600u);
  EXPECT_EQ(listed, stored);

  // Returns the message ids in the order answered, unsorted, since the order is what the paging
  // checks compare.
  auto history = [&](const std::string& query) {
    std::vector<std::uint64_t> ids;
    HttpResponse res = Get("/api/chat/conversations/" + std::to_string(crowded.ID) + "/messages" + query,
                           Bearer(TokenFor(attendee)));
    EXPECT_EQ(res.status, 200) << query;
    rapidjson::Document doc = Parse(res);
    if (!doc.IsArray()) return ids;
    for (const auto& m : doc.GetArray()) ids.push_back(m["id"].GetUint64());
    return ids;
  };
  // A limit of -1 lifts the default limit, so this one read serves as the reference for the pages
  // below.
  std::vector<std::uint64_t> whole = history("?limit=-1");
  ASSERT_EQ(whole.size(), 600u);
  EXPECT_EQ(std::set<std::uint64_t>(whole.begin(), whole.end()), stored);
  // Offset 100 with limit 300 must give positions 100 to 399 of the whole read. In the next check
  // only 50 rows remain after offset 550, so a limit of 100 returns those 50.
  EXPECT_EQ(history("?limit=300&offset=100"), std::vector<std::uint64_t>(whole.begin() + 100, whole.begin() + 400));
  EXPECT_EQ(history("?limit=100&offset=550"), std::vector<std::uint64_t>(whole.begin() + 550, whole.end()));
}

// ---- people to talk to -------------------------------------------------------

TEST_F(ConversationsTest, RecipientsAreAdministratorsAndApprovedOrganizersButNotTheCaller) {
  models::User second_admin = MakeUser("admin2@x.io", "admin");
  MakeUser("guest@x.io", "guest");
  for (const char* status : {"pending", "rejected", "suspended"})
    MakeUser(std::string(status) + "@x.io", "organizer", status);
  // An organizer made without a status must be left out just like the pending, rejected and
  // suspended ones.
  MakeUser("unreviewed@x.io", "organizer");

  struct Case {
    std::string name;
    models::User caller;
    std::vector<std::uint64_t> recipients;
  };
  const std::vector<Case> cases = {
      {"attendee", attendee, {admin.ID, organizer.ID, second_admin.ID}},
      {"admin", admin, {organizer.ID, second_admin.ID}},
      {"organizer", organizer, {admin.ID, second_admin.ID}},
  };
  for (const auto& c : cases) {
    HttpResponse res = Get("/api/chat/available-recipients", Bearer(TokenFor(c.caller)));
    ASSERT_EQ(res.status, 200) << c.name;
    EXPECT_EQ(UserIds(Parse(res)), c.recipients) << c.name;
    EXPECT_EQ(res.body.find("password"), std::string::npos);
  }
}

TEST_F(ConversationsTest, EverySignedInUserListsTheAdministrators) {
  // Unlike the recipients list, this one does not leave out the caller: the administrator finds
  // their own entry in it. Only a request without a token is turned away.
  for (const auto& caller : {attendee, admin, MakeUser("guest@x.io", "guest")}) {
    HttpResponse res = Get("/api/admin/users", Bearer(TokenFor(caller)));
    ASSERT_EQ(res.status, 200) << caller.Role;
    EXPECT_EQ(UserIds(Parse(res)), std::vector<std::uint64_t>{admin.ID}) << caller.Role;
  }
  EXPECT_EQ(Get("/api/admin/users").status, 401);
}

TEST_F(ConversationsTest, ReadFailuresAreAnswered500) {
  // The conversation has to exist before the table is hidden, and it gives the list request
  // participants to load from that table. The answers are 500 and not 401, so the bearer token is
  // still accepted while the users table is out of reach.
  MakeConversation(attendee.ID, {attendee.ID});
  support::HiddenTable hidden("users");
  struct Case {
    std::string target, error;
  };
  for (const auto& c : std::vector<Case>{{"/api/chat/available-recipients", "Failed to fetch recipients"},
                                         {"/api/admin/users", "Failed to fetch admins"},
                                         {"/api/chat/conversations", "Failed to fetch conversations"}}) {
    HttpResponse res = Get(c.target, Bearer(TokenFor(attendee)));
    EXPECT_EQ(res.status, 500) << c.target;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.target;
  }
}

// ---- the organizer chat switch ----------------------------------------------

TEST_F(ConversationsTest, DisableChatHidesTheOrganizersConversationsFromEveryParticipantUntilEnabled) {
  models::Conversation with_org = MakeConversation(attendee.ID, {attendee.ID, organizer.ID}, "with org");
  MakeConversation(attendee.ID, {attendee.ID, admin.ID}, "without org");
  MakeMessage(with_org.ID, organizer.ID, "hello", InHours(24));
  const auto as_admin = Bearer(TokenFor(admin));
  const std::string base = "/api/admin/organizers/" + std::to_string(organizer.ID);
  auto listed_names = [&] {
    std::set<std::string> names;
    rapidjson::Document doc = Parse(Get("/api/chat/conversations", Bearer(TokenFor(attendee))));
    for (const auto& c : doc.GetArray()) names.insert(c["name"].GetString());
    return names;
  };

  HttpResponse off = Send("PUT", base + "/disable-chat", "", as_admin);
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"message":"Chat disabled for organizer"})");
  // The caller is not the organizer, yet loses the conversation too: it is hidden for everyone in
  // it, while the one shared with the administrator stays.
  EXPECT_EQ(listed_names(), std::set<std::string>{"without org"});
  // The history stays readable.
  HttpResponse history = Get("/api/chat/conversations/" + std::to_string(with_org.ID) + "/messages",
                             Bearer(TokenFor(attendee)));
  EXPECT_EQ(history.status, 200);
  EXPECT_EQ(Parse(history).Size(), 1u);
  // Conversations opened afterwards start active.
  MakeConversation(attendee.ID, {attendee.ID, organizer.ID}, "later");
  // "with org" stays hidden while "later", with the same organizer, is listed. The list thus goes
  // by the state of each conversation and not by that of the organizer.
  EXPECT_EQ(listed_names(), (std::set<std::string>{"without org", "later"}));

  HttpResponse on = Send("PUT", base + "/enable-chat", "", as_admin);
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"message":"Chat enabled for organizer"})");
  EXPECT_EQ(listed_names(), (std::set<std::string>{"with org", "without org", "later"}));
}

TEST_F(ConversationsTest, ChatSwitchIdentifiers) {
  const auto as_admin = Bearer(TokenFor(admin));
  struct Case {
    std::string id;
    int status;
  };
  // The id must fit 32 bits without a sign: 4294967295 is accepted, 4294967296 is not. A leading
  // plus is refused, leading zeros are allowed. Nothing checks that such an organizer exists, so
  // ids that belong to nobody are answered 200 as well.
  for (const auto& c : std::vector<Case>{{"abc", 400}, {"+1", 400}, {"-1", 400}, {"4294967296", 400},
                                         {"0", 200}, {"4294967295", 200}, {"007", 200}}) {
    for (const char* action : {"disable-chat", "enable-chat"}) {
      HttpResponse res = Send("PUT", "/api/admin/organizers/" + c.id + "/" + action, "", as_admin);
      EXPECT_EQ(res.status, c.status) << c.id << " " << action;
      if (c.status == 400) EXPECT_EQ(res.body, ErrorBody("Invalid organizer ID")) << c.id;
    }
  }
  // This check stands before the table is hidden, so that the 403 is seen with a working database.
  EXPECT_EQ(Send("PUT", "/api/admin/organizers/1/disable-chat", "", Bearer(TokenFor(organizer))).status, 403);
  support::HiddenTable hidden("conversations");
  HttpResponse failed = Send("PUT", "/api/admin/organizers/1/disable-chat", "", as_admin);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, ErrorBody("Failed to disable chat"));
  EXPECT_EQ(Send("PUT", "/api/admin/organizers/1/enable-chat", "", as_admin).body, ErrorBody("Failed to enable chat"));
}

// ---- the message history -----------------------------------------------------

class HistoryTest : public ConversationsTest {
 protected:
  void SetUp() override {
    // The base set-up must run first, as it empties the tables and creates the two users that the
    // conversation and messages below refer to.
    ConversationsTest::SetUp();
    conversation = MakeConversation(attendee.ID, {attendee.ID, organizer.ID});
    // Fifty-five live messages a second apart, "m0" the oldest, and one expired.
    const util::Time start = util::Time::Now().AddSeconds(-3600);
    // Even numbers come from the attendee and odd ones from the organizer, so the newest message,
    // "m54", is the attendee's and "m53" the organizer's. Other tests rely on this alternation.
    for (int i = 0; i < 55; ++i)
      MakeMessage(conversation.ID, i % 2 ? organizer.ID : attendee.ID, "m" + std::to_string(i), InHours(24),
                  start.AddSeconds(i));
    // The expired message is ten seconds older than "m0". Were it to slip into the history it
    // would come last, so it is the count of messages, not the first one, that gives it away.
    MakeMessage(conversation.ID, organizer.ID, "expired", util::Time::Now().AddSeconds(-1), start.AddSeconds(-10));
  }
  HttpResponse History(const std::string& query, const models::User& caller) {
    return Get("/api/chat/conversations/" + std::to_string(conversation.ID) + "/messages" + query,
               Bearer(TokenFor(caller)));
  }
  models::Conversation conversation;
};

TEST_F(HistoryTest, PagingParameters) {
  struct Case {
    std::string query;
    int status;
    std::size_t count;
    std::string first;  // content of the first message answered
  };
  // Without a usable limit, 50 messages are answered; text and numbers too large to parse count as
  // unusable. Zero is a real limit and gives none, while -1 gives all 55 live messages. Offset 50
  // leaves 55 - 50 = 5, from "m4" down to "m0". Of two limits the first counts. "%2B3" decodes to
  // "+3", which is read as 3. A negative or unreadable offset starts at the newest message, but a
  // lifted limit together with an offset is answered as a failure.
  const std::vector<Case> cases = {
      {"", 200, 50, "m54"},
      {"?limit=", 200, 50, "m54"},
      {"?limit=ten", 200, 50, "m54"},
      {"?limit=99999999999999999999", 200, 50, "m54"},
      {"?limit=0", 200, 0, ""},
      {"?limit=-1", 200, 55, "m54"},
      {"?limit=%2B3", 200, 3, "m54"},
      {"?limit=+3", 200, 50, "m54"},  // "+" in a query is a blank
      {"?limit=10&offset=50", 200, 5, "m4"},
      {"?limit=10&limit=2", 200, 10, "m54"},
      {"?offset=-3", 200, 50, "m54"},
      {"?offset=x", 200, 50, "m54"},
      {"?limit=-1&offset=5", 500, 0, ""},
  };
  for (const auto& c : cases) {
    HttpResponse res = History(c.query, organizer);
    EXPECT_EQ(res.status, c.status) << c.query;
    if (c.status != 200) {
      EXPECT_EQ(res.body, ErrorBody("Failed to fetch messages")) << c.query;
      continue;
    }
    rapidjson::Document doc = Parse(res);
    ASSERT_TRUE(doc.IsArray()) << c.query;
    EXPECT_EQ(doc.Size(), c.count) << c.query;
    // With no messages there is no element 0, and RapidJSON asserts on an index out of range.
    if (c.count > 0) EXPECT_STREQ(doc[0]["content"].GetString(), c.first.c_str()) << c.query;
  }
}

TEST_F(HistoryTest, MessagesCarryTheirSenderAndAnEmptyConversation) {
  rapidjson::Document doc = Parse(History("?limit=2", attendee));
  ASSERT_EQ(doc.Size(), 2u);
  EXPECT_STREQ(doc[0]["content"].GetString(), "m54");
  EXPECT_STREQ(doc[0]["sender"]["email"].GetString(), "att@x.io");
  EXPECT_STREQ(doc[1]["sender"]["email"].GetString(), "org@x.io");
  // The nested conversation is not loaded but still answered as an object with zero ids, not as
  // null. Its type is asserted before the value is read, because GetUint64 asserts on anything
  // that is not an unsigned number.
  EXPECT_EQ(doc[0]["conversation"]["id"].GetUint64(), 0u);
  ASSERT_TRUE(doc[0]["conversation"]["created_by_id"].IsUint64());
  EXPECT_EQ(doc[0]["conversation"]["created_by_id"].GetUint64(), 0u);
  EXPECT_FALSE(doc[0]["is_deleted"].GetBool());
  EXPECT_TRUE(doc[0]["deleted_at"].IsNull());
}

TEST_F(HistoryTest, OnlyParticipantsReadAndIdentifiersAreParsed) {
  models::User outsider = MakeUser("out@x.io");
  support::CaptureOutput err(2);
  HttpResponse refused = History("", outsider);
  HttpResponse unknown = Get("/api/chat/conversations/424242/messages", Bearer(TokenFor(organizer)));
  const std::string log = err.Finish();
  // A conversation that does not exist gets the same 403 as one the caller is not part of, not a
  // 404.
  for (const auto& res : {refused, unknown}) {
    EXPECT_EQ(res.status, 403);
    EXPECT_EQ(res.body, ErrorBody("You are not a participant in this conversation"));
  }
  const std::string out = std::to_string(outsider.ID), conv = std::to_string(conversation.ID);
  EXPECT_NE(log.find("[GetMessages] UserID: " + out + ", ConversationID: " + conv), std::string::npos) << log;
  EXPECT_NE(log.find("[GetMessages] User " + out + " not found in conversation " + conv +
                     " participants. Error: record not found"),
            std::string::npos)
      << log;

  for (const char* id : {"abc", "-1", "4294967296"}) {
    HttpResponse res = Get(std::string("/api/chat/conversations/") + id + "/messages", Bearer(TokenFor(organizer)));
    EXPECT_EQ(res.status, 400) << id;
    EXPECT_EQ(res.body, ErrorBody("Invalid conversation ID")) << id;
  }
}

TEST_F(HistoryTest, ExpiredMessagesLeaveTheHistoryAndTheExpiryPassRemovesThem) {
  EXPECT_EQ(Parse(History("?limit=-1", organizer)).Size(), 55u);
  // The expired message is already gone from the history but still in the table, 56 rows against
  // 55 answered, which leaves the pass below something to remove.
  EXPECT_EQ(support::StoredContents(conversation.ID).size(), 56u);

  support::CaptureOutput err(2);
  jobs::cleanupExpiredMessages();
  jobs::cleanupExpiredMessages();  // nothing left to remove: no line
  const std::string log = err.Finish();
  EXPECT_NE(log.find(" Deleted 1 expired messages\n"), std::string::npos) << log;
  // Looks for a second "Deleted" after the first, so it fails if the second pass logs a line too.
  // It would also hold for a log without the word, which is why the check above has to find the
  // first line.
  EXPECT_EQ(log.find("Deleted", log.find("Deleted") + 1), std::string::npos) << log;
  std::vector<std::string> left = support::StoredContents(conversation.ID);
  EXPECT_EQ(left.size(), 55u);
  EXPECT_EQ(std::count(left.begin(), left.end(), "expired"), 0);
}

}  // namespace
