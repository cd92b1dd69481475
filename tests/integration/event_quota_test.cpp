// The quota inside event creation: the gate before the body is read, the
// count after the insert, both in one unit with the insert, over real HTTP.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <thread>

#include "json/writer.h"
#include "models/event_queries.h"
#include "models/quota_queries.h"
#include "support/test_app.h"

namespace {

using support::Bearer;
using support::HttpResponse;
using support::Send;

constexpr const char* kEventBody = R"({"title":"Launch","status":"published"})";

// Builds the refusal body as exact text, so the tests compare whole answers. Exceeded(2, 5)
// carries a quota of 2 and a used count of 5, since the count may lie above a limit that was
// lowered later.
std::string Exceeded(std::int64_t limit, std::int64_t used) {
  return json::Object().Set("error", "Monthly event quota exceeded").Set("quota", limit).Set("used", used).Render();
}

// The tables are emptied before the organizer is made, so a test starts with one approved
// organizer and no quota record. Quota() and Used() work on that organizer's record.
class EventQuotaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearTables();
    organizer_ = support::MakeUser("org@x.io", "organizer", "approved");
    auth_ = Bearer(support::TokenFor(organizer_));
  }
  HttpResponse Create(const std::string& body = kEventBody) { return Send("POST", "/events", body, auth_); }
  // The record is made through the models layer and its count is then set by SQL. That statement
  // has no WHERE clause and changes each quota row, so call this before other records exist. The
  // returned record was made before the statement and does not reflect it.
  models::OrganizerQuota Quota(std::int64_t limit, std::int64_t used) {
    models::Store store = support::Store();
    auto quota = models::CreateQuota(store, organizer_.ID, limit, util::Time::Now());
    EXPECT_TRUE(quota.ok());
    if (used > 0) support::ExecSql("UPDATE organizer_quota SET events_created_this_month = " + std::to_string(used));
    return quota.ok() ? *quota : models::OrganizerQuota{};
  }
  std::int64_t Used() {
    models::Store store = support::Store();
    auto quota = models::FindQuota(store, organizer_.ID);
    EXPECT_TRUE(quota.ok());
    // A failed read gives -1, which no expected count equals, so a comparison cannot pass by
    // accident.
    return quota.ok() ? quota->EventsCreatedThisMonth : -1;
  }
  std::int64_t EventsOf(std::uint64_t user_id) {
    auto n = support::Store().Count<models::Event>(models::Query().Where("user_id = ?", {user_id}));
    EXPECT_TRUE(n.ok());
    return n.ok() ? *n : -1;
  }
  models::User organizer_;
  support::Headers auth_;
};

TEST_F(EventQuotaTest, TheLastAllowedEventThenRefusalWhateverTheBody) {
  Quota(10, 9);
  ASSERT_EQ(Create().status, 200);
  EXPECT_EQ(Used(), 10);
  // A good body, a broken one and an empty one get the same 429. An answer of 400 for the last two
  // would mean that the body was read before the quota was checked.
  for (const std::string body : {std::string(kEventBody), std::string("{"), std::string("")}) {
    HttpResponse refused = Create(body);
    EXPECT_EQ(refused.status, 429) << body;
    EXPECT_EQ(refused.body, Exceeded(10, 10)) << body;
  }
  EXPECT_EQ(EventsOf(organizer_.ID), 1);
  EXPECT_EQ(Used(), 10);
}

TEST_F(EventQuotaTest, ALoweredLimitRefusesUntilAReset) {
  auto quota = Quota(10, 5);
  auto admin = support::MakeUser("admin@x.io", "admin");
  const auto admin_auth = Bearer(support::TokenFor(admin));
  const std::string base = "/api/admin/organizers/" + std::to_string(organizer_.ID);
  ASSERT_EQ(Send("PUT", base + "/quota", R"({"monthly_limit":2})", admin_auth).status, 200);
  // Lowering the limit leaves the count alone: 5 events used against a limit of 2. The reset
  // clears the count, so the next creation passes and Used() reads 1.
  EXPECT_EQ(Create().body, Exceeded(2, 5));
  ASSERT_EQ(Send("PUT", base + "/quota/reset", "", admin_auth).status, 200);
  EXPECT_EQ(Create().status, 200);
  EXPECT_EQ(Used(), 1);
}

TEST_F(EventQuotaTest, NoRecordMeansNoLimitAndAdministratorsAreNeverCounted) {
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Create().status, 200);
  auto none = support::Store().Count<models::OrganizerQuota>();
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);  // creating events made no record

  // An administrator with a full quota record of their own is not held by it.
  auto admin = support::MakeUser("admin@x.io", "admin");
  models::Store store = support::Store();
  ASSERT_TRUE(models::CreateQuota(store, admin.ID, 1, util::Time::Now()).ok());
  // The count above found no records, so this unconditional update reaches just the
  // administrator's row. With a limit of 1 and 1 used, an organizer would be refused.
  support::ExecSql("UPDATE organizer_quota SET events_created_this_month = 1");
  const auto admin_auth = Bearer(support::TokenFor(admin));
  for (int i = 0; i < 2; ++i) EXPECT_EQ(Send("POST", "/events", kEventBody, admin_auth).status, 200);
  auto quota = models::FindQuota(store, admin.ID);
  ASSERT_TRUE(quota.ok());
  EXPECT_EQ(quota->EventsCreatedThisMonth, 1);
}

TEST_F(EventQuotaTest, AFailedInsertCountsNothing) {
  Quota(10, 3);
  HttpResponse res;
  {
    // The inner block confines the refusal to this one request, and the count is read after it
    // ends. The count must still be 3, not 4.
    support::RefusedWrites refused("events", "INSERT");
    res = Create();
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(Used(), 3);
}

TEST_F(EventQuotaTest, AFailedCountStoresNoEvent) {
  Quota(10, 3);
  HttpResponse res;
  {
    // Here the insert can succeed and the count after it fails. Finding no event afterwards shows
    // that the insert is undone together with the failed count.
    support::RefusedWrites frozen("organizer_quota", "UPDATE");
    res = Create();
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(EventsOf(organizer_.ID), 0);
}

TEST_F(EventQuotaTest, AnUnreadableQuotaStoresNoEvent) {
  // The quota is full, so a readable record would give 429. Hiding the table must give 500
  // instead: an unreadable quota is taken neither as a refusal nor as no limit.
  Quota(10, 10);
  HttpResponse res;
  {
    support::HiddenTable hidden("organizer_quota");
    res = Create();
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(EventsOf(organizer_.ID), 0);
}

TEST_F(EventQuotaTest, SimultaneousCreationsStopExactlyAtTheLimit) {
  const std::int64_t limit = 10, used = 4;
  Quota(limit, used);
  std::vector<int> statuses(24);
  std::vector<std::thread> threads;
  // Each thread writes its own preallocated slot, so the vector needs no lock. The index is
  // captured by value because the loop goes on changing it, and the joins must come before the
  // counting.
  for (std::size_t i = 0; i < statuses.size(); ++i) threads.emplace_back([&, i] { statuses[i] = Create().status; });
  for (auto& t : threads) t.join();
  // With 4 of 10 used, 6 of the 24 requests may succeed and 18 must get 429. A check and count
  // that were not atomic could let more through.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), limit - used);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), static_cast<long>(statuses.size()) - (limit - used));
  EXPECT_EQ(EventsOf(organizer_.ID), limit - used);
  EXPECT_EQ(Used(), limit);
}

// Each path through the creation, from the models layer: the outcomes the
// handler maps to its answers. The quota, when there is one, is the
// organizer's; "hidden" names a table that every statement fails on.
TEST_F(EventQuotaTest, CreationOutcomes) {
  using Outcome = models::EventCreation::Outcome;
  const auto admin = support::MakeUser("admin@x.io", "admin");
  const auto attendee = support::MakeUser("att@x.io");
  const auto pending = support::MakeUser("pending@x.io", "organizer", "pending");
  // The pending account is made after the attendee, so the next few IDs may be taken. The step of
  // 100 keeps clear of them.
  const std::uint64_t nobody = attendee.ID + 100;
  struct Case {
    const char* name;
    std::uint64_t owner;
    // The role the caller signed in with is passed apart from the owner's stored account, so a
    // case can make the two disagree. An organizer signed in as admin is still held to the quota.
    const char* signed_in_as;
    std::int64_t limit, used;  // limit 0: no quota record
    // False stands for event fields that could not be read. The gate still runs: at 2 of 2 the
    // outcome is QuotaExceeded, at 1 of 2 it is NotWritten.
    bool write;
    const char* hidden;
    Outcome outcome;
    std::int64_t events, used_after;  // the owner's events and the count afterwards
  };
  const std::vector<Case> cases = {
      {"administrator", admin.ID, "admin", 0, 0, true, nullptr, Outcome::Created, 1, 0},
      {"attendee", attendee.ID, "attendee", 0, 0, true, nullptr, Outcome::Created, 1, 0},
      {"organizer without a quota", organizer_.ID, "organizer", 0, 0, true, nullptr, Outcome::Created, 1, 0},
      {"organizer with room", organizer_.ID, "organizer", 2, 1, true, nullptr, Outcome::Created, 1, 2},
      {"organizer at the limit", organizer_.ID, "organizer", 2, 2, true, nullptr, Outcome::QuotaExceeded, 0, 2},
      {"organizer signed in as admin", organizer_.ID, "admin", 2, 2, true, nullptr, Outcome::QuotaExceeded, 0, 2},
      {"pending organizer", pending.ID, "organizer", 0, 0, true, nullptr, Outcome::NotApproved, 0, 0},
      {"no such account", nobody, "admin", 0, 0, true, nullptr, Outcome::UserNotFound, 0, 0},
      {"unread fields, room left", organizer_.ID, "organizer", 2, 1, false, nullptr, Outcome::NotWritten, 0, 1},
      {"unread fields, at the limit", organizer_.ID, "organizer", 2, 2, false, nullptr, Outcome::QuotaExceeded, 0, 2},
      {"unread fields, unreadable quota", organizer_.ID, "organizer", 2, 1, false, "organizer_quota",
       Outcome::NotWritten, 0, 1},
      {"unread fields, administrator", admin.ID, "admin", 0, 0, false, nullptr, Outcome::NotWritten, 0, 0},
      {"administrator, failing insert", admin.ID, "admin", 0, 0, true, "events", Outcome::Failed, 0, 0},
      {"organizer, failing insert", organizer_.ID, "organizer", 2, 1, true, "events", Outcome::Failed, 0, 1},
      {"organizer, unreadable quota", organizer_.ID, "organizer", 2, 1, true, "organizer_quota", Outcome::Failed, 0, 1},
  };
  for (const Case& c : cases) {
    support::ExecSql("DELETE FROM events");
    support::ExecSql("DELETE FROM organizer_quota");
    // The record has to be in place before its table is hidden below.
    if (c.limit > 0) Quota(c.limit, c.used);
    models::Event event;
    event.UserID = c.owner;
    event.Title = "Launch";
    models::Store store = support::Store();
    models::EventCreation created;
    {
      // The optional hides a table just for the cases that name one. It ends with this block,
      // because EventsOf() and Used() read the same tables afterwards.
      std::optional<support::HiddenTable> hidden;
      if (c.hidden) hidden.emplace(c.hidden);
      created = models::CreateEventWithinQuota(store, event, c.signed_in_as, c.write);
    }
    EXPECT_EQ(created.outcome, c.outcome) << c.name;
    EXPECT_EQ(EventsOf(c.owner), c.events) << c.name;
    // Used() fails its own check when there is no record, so cases with a limit of 0 skip it.
    if (c.limit > 0) EXPECT_EQ(Used(), c.used_after) << c.name;
    if (c.outcome == Outcome::QuotaExceeded) {
      EXPECT_EQ(created.limit, c.limit) << c.name;
      EXPECT_EQ(created.used, c.used) << c.name;
    }
    if (c.outcome == Outcome::Created) {
      auto stored = support::Store().FirstById<models::Event>(event.ID);
      ASSERT_TRUE(stored.ok()) << c.name;
      EXPECT_EQ(stored->Status, "draft") << c.name;  // no status given
    }
  }
}

}  // namespace
