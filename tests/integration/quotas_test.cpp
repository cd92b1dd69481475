// Organizer quotas: the organizer's own record, the administrators' limit
// change and reset, and the daily pass that starts new periods.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <thread>

#include "config/database.h"
#include "jobs/jobs.h"
#include "json/writer.h"
#include "models/json_form.h"
#include "models/quota_queries.h"
#include "support/answers.h"
#include "support/capture_output.h"
#include "support/test_app.h"

namespace {

using support::ErrorBody;
using support::Stored;

using support::Bearer;
using support::HttpResponse;
using support::Send;

// 30 × 24 × 3600 = 2,592,000 seconds, the age that decides whether a period is over. Period starts
// below are placed relative to it.
constexpr std::int64_t kThirtyDays = 30 * 24 * 3600;

// Stores a quota directly through the store, bypassing the HTTP routes, so a test can pick any
// limit, count and period start. Callers rely on the returned record carrying the ID that Create
// gave it.
models::OrganizerQuota MakeQuota(std::uint64_t user_id, std::int64_t limit, std::int64_t used,
                                 util::Time period_start = util::Time::Now()) {
  models::OrganizerQuota q;
  q.UserID = user_id;
  q.MonthlyLimit = limit;
  q.EventsCreatedThisMonth = used;
  // Rounded to milliseconds so the value in memory can be compared for equality with the one read
  // back from the database.
  q.MonthResetDate = period_start.RoundToMillis();
  auto created = support::Store().Create(q);
  EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error().text);
  return q;
}

// Gives -1 when the count itself fails. No real count equals that, so the caller's comparison
// fails too instead of mistaking an error for an empty table.
std::int64_t QuotaRows(std::uint64_t user_id) {
  auto n = support::Store().Count<models::OrganizerQuota>(models::Query().Where("user_id = ?", {user_id}));
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

class QuotaTest : public ::testing::Test {
 protected:
  // The order matters: the tables are emptied first, then the users are stored, and the tokens
  // come last because they are made from those stored users.
  void SetUp() override {
    support::ClearTables();
    admin_ = support::MakeUser("admin@x.io", "admin");
    organizer_ = support::MakeUser("org@x.io", "organizer", "approved");
    admin_auth_ = Bearer(support::TokenFor(admin_));
    organizer_auth_ = Bearer(support::TokenFor(organizer_));
  }
  HttpResponse Admin(const std::string& method, const std::string& target, const std::string& body = "") {
    return Send(method, target, body, admin_auth_);
  }
  models::User admin_, organizer_;
  support::Headers admin_auth_, organizer_auth_;
};

// ---- the caller's own quota ------------------------------------------------------

TEST_F(QuotaTest, MyQuotaIsTheOldestLiveRecord) {
  EXPECT_EQ(Send("GET", "/api/organizer/quota", "", organizer_auth_).body, ErrorBody("Quota not found"));
  // The administrator passes the route's role check and gets 404 for lack of a record, not a 403.
  EXPECT_EQ(Send("GET", "/api/organizer/quota", "", admin_auth_).status, 404);

  util::Time start = util::Time::Now().AddSeconds(-60);
  // This record is stored first and also has the earlier period start (60 seconds ago against 30),
  // so it counts as the oldest by either measure.
  auto oldest = MakeQuota(organizer_.ID, 5, 2, start);
  MakeQuota(organizer_.ID, 7, 0, start.AddSeconds(30));
  HttpResponse res = Send("GET", "/api/organizer/quota", "", organizer_auth_);
  ASSERT_EQ(res.status, 200);
  // Comparing the whole body with the stored record's JSON pins the key names, their order and the
  // time format, not just the fields checked below.
  EXPECT_EQ(res.body, models::ToJson(Stored<models::OrganizerQuota>(oldest.ID)));
  auto doc = support::ParseJson(res.body);
  EXPECT_EQ(doc["monthly_limit"].GetInt64(), 5);
  EXPECT_EQ(doc["user"]["id"].GetUint64(), 0u);  // never loaded

  // Once the first record is deleted, the answer moves on to the second one, with limit 7, rather
  // than turning into 404.
  ASSERT_TRUE(support::Store().Delete<models::OrganizerQuota>({}, oldest.ID).ok());
  EXPECT_EQ(support::ParseJson(Send("GET", "/api/organizer/quota", "", organizer_auth_).body)["monthly_limit"].GetInt64(), 7);
}

// ---- the administrator's limit change ----------------------------------------

TEST_F(QuotaTest, LimitChangeRefusesBadInput) {
  // The validator treats zero as missing, so both {} and a limit of 0 fail the 'required' tag. A
  // negative number gets past that tag and fails 'min' instead.
  const std::string required = "Key: 'MonthlyLimit' Error:Field validation for 'MonthlyLimit' failed on the 'required' tag";
  const std::string min = "Key: 'MonthlyLimit' Error:Field validation for 'MonthlyLimit' failed on the 'min' tag";
  struct Case {
    std::string target, body, error;
  };
  const std::string path = "/api/admin/organizers/" + std::to_string(organizer_.ID) + "/quota";
  // The first two rows carry a valid body, so the id alone causes the refusal. The rest use a
  // valid path and fail in the body: nothing at all gives "EOF", while a cut-off object gives
  // "unexpected EOF".
  const std::vector<Case> cases = {
      {"/api/admin/organizers/abc/quota", R"({"monthly_limit":5})", "Invalid organizer ID"},
      {"/api/admin/organizers/-1/quota", R"({"monthly_limit":5})", "Invalid organizer ID"},
      {path, "", "EOF"},
      {path, "{", "unexpected EOF"},
      {path, "{}", required},
      {path, R"({"monthly_limit":0})", required},
      {path, R"({"monthly_limit":-3})", min},
  };
  for (const auto& c : cases) {
    HttpResponse res = Admin("PUT", c.target, c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.body;
  }
  // A fraction and a quoted number are refused as well, but just the status is checked here, so
  // the wording of the type errors is left open.
  for (const std::string body : {R"({"monthly_limit":2.5})", R"({"monthly_limit":"5"})"}) {
    EXPECT_EQ(Admin("PUT", path, body).status, 400) << body;
  }
  // None of the refused requests may have created a record on its way to the error.
  EXPECT_EQ(QuotaRows(organizer_.ID), 0);
}

// The same PUT serves both cases: the first call finds no record and creates one, the second finds
// it and changes its limit.
TEST_F(QuotaTest, LimitChangeCreatesOrUpdatesTheRecord) {
  const std::string path = "/api/admin/organizers/" + std::to_string(organizer_.ID) + "/quota";
  HttpResponse created = Admin("PUT", path, R"({"monthly_limit":3})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto doc = support::ParseJson(created.body);
  EXPECT_EQ(doc["user_id"].GetUint64(), organizer_.ID);
  EXPECT_EQ(doc["monthly_limit"].GetInt64(), 3);
  EXPECT_EQ(doc["events_created_this_month"].GetInt64(), 0);
  const std::uint64_t id = doc["ID"].GetUint64();
  auto stored = Stored<models::OrganizerQuota>(id);
  EXPECT_EQ(stored.MonthlyLimit, 3);
  // The new period begins at the moment of the request. Up to four seconds of difference are
  // tolerated for the time between the write and this check.
  EXPECT_LT(std::abs(stored.MonthResetDate.UnixSeconds() - util::Time::Now().UnixSeconds()), 5);

  // Sets the count to 4 behind the route's back, as if events had been created, so that the next
  // limit change would be caught resetting it.
  ASSERT_TRUE(support::Store().Update<models::OrganizerQuota>({}, {{"events_created_this_month", 4, ""}}, id).ok());
  HttpResponse updated = Admin("PUT", path, R"({"monthly_limit":12})");
  ASSERT_EQ(updated.status, 200);
  // The same ID shows that the existing row was changed. A second row would also break the count
  // of 1 below.
  EXPECT_EQ(support::ParseJson(updated.body)["ID"].GetUint64(), id);
  EXPECT_EQ(support::ParseJson(updated.body)["events_created_this_month"].GetInt64(), 4);
  EXPECT_EQ(Stored<models::OrganizerQuota>(id).MonthlyLimit, 12);
  EXPECT_EQ(Stored<models::OrganizerQuota>(id).EventsCreatedThisMonth, 4);
  EXPECT_EQ(QuotaRows(organizer_.ID), 1);

  // Any account gets a record; an id without an account cannot.
  auto attendee = support::MakeUser("att@x.io");
  EXPECT_EQ(Admin("PUT", "/api/admin/organizers/" + std::to_string(attendee.ID) + "/quota", R"({"monthly_limit":1})").status, 200);
  HttpResponse nobody = Admin("PUT", "/api/admin/organizers/999999/quota", R"({"monthly_limit":1})");
  EXPECT_EQ(nobody.status, 500);
  EXPECT_EQ(nobody.body, ErrorBody("Failed to create quota"));
}

TEST_F(QuotaTest, FailedWritesAnswer500) {
  auto quota = MakeQuota(organizer_.ID, 10, 6);
  const std::string base = "/api/admin/organizers/" + std::to_string(organizer_.ID);
  // Declared outside the block so that the answers outlive the write refusal and can be checked
  // after it has been lifted.
  HttpResponse limit, reset;
  {
    // Just updates of this table are refused. Reads still work, so both requests find the record
    // and fail at the write itself, which is the path that answers 500.
    support::RefusedWrites frozen("organizer_quota", "UPDATE");
    limit = Admin("PUT", base + "/quota", R"({"monthly_limit":3})");
    reset = Admin("PUT", base + "/quota/reset");
  }
  EXPECT_EQ(limit.status, 500);
  EXPECT_EQ(limit.body, ErrorBody("Failed to update quota"));
  EXPECT_EQ(reset.status, 500);
  EXPECT_EQ(reset.body, ErrorBody("Failed to reset quota"));
  // The limit of 10 and the count of 6 must survive both failed requests unchanged.
  EXPECT_EQ(Stored<models::OrganizerQuota>(quota.ID).MonthlyLimit, 10);
  EXPECT_EQ(Stored<models::OrganizerQuota>(quota.ID).EventsCreatedThisMonth, 6);
}

// The limit change and the reset from the models layer, with and without a
// record, and with its writes (frozen) or every statement (hidden) failing.
TEST_F(QuotaTest, LimitAndResetOutcomes) {
  using Limit = models::QuotaLimitOutcome;
  using Reset = models::QuotaResetOutcome;
  struct Case {
    const char* name;
    bool record;  // a record with limit 10 and 6 events counted
    std::string fault;  // "", "frozen" or "hidden"
    Limit limit;
    Reset reset;
    std::int64_t monthly_limit, used;  // stored afterwards (-1: no record)
  };
  // The limit change runs first and the reset second, on the same record. With no record, the
  // first call creates one, so the reset then succeeds. With updates frozen, both find the record
  // but cannot write it. With the table hidden, a failed read counts as no record: the limit
  // change goes on to a create that fails, and the reset reports NotFound.
  const std::vector<Case> cases = {
      {"a record", true, "", Limit::Updated, Reset::Reset, 3, 0},
      {"no record", false, "", Limit::Created, Reset::Reset, 3, 0},
      {"a record, frozen", true, "frozen", Limit::UpdateFailed, Reset::Failed, 10, 6},
      {"no record, hidden", false, "hidden", Limit::CreateFailed, Reset::NotFound, -1, -1},
      {"a record, hidden", true, "hidden", Limit::CreateFailed, Reset::NotFound, 10, 6},
  };
  models::Store store = support::Store();
  for (const Case& c : cases) {
    // SetUp runs once for the whole test, not once per case, so the record left by the previous
    // case has to be removed here.
    support::ExecSql("DELETE FROM organizer_quota");
    if (c.record) MakeQuota(organizer_.ID, 10, 6);
    models::OrganizerQuota limited, reset;
    Limit limit_outcome;
    Reset reset_outcome;
    {
      // The optionals put a fault in place just for the cases that name it. Both end with this
      // block, so the checks after it can read the table again.
      std::optional<support::RefusedWrites> frozen;
      if (c.fault == "frozen") frozen.emplace("organizer_quota", "UPDATE");
      std::optional<support::HiddenTable> hidden;
      if (c.fault == "hidden") hidden.emplace("organizer_quota");
      limit_outcome = models::SetOrCreateQuota(store, organizer_.ID, 3, limited);
      reset_outcome = models::ResetQuota(store, organizer_.ID, util::Time::Now(), reset);
    }
    EXPECT_EQ(limit_outcome, c.limit) << c.name;
    EXPECT_EQ(reset_outcome, c.reset) << c.name;
    // An expected limit of -1 stands for no row. In the other cases there must be exactly one, so
    // a failed update may not fall back to creating a second record.
    EXPECT_EQ(QuotaRows(organizer_.ID), c.monthly_limit < 0 ? 0 : 1) << c.name;
    auto stored = models::FindQuota(store, organizer_.ID);
    // Without a stored record there are no columns to compare, and the row count above has already
    // been checked.
    if (c.monthly_limit < 0 || !stored.ok()) continue;
    EXPECT_EQ(stored->MonthlyLimit, c.monthly_limit) << c.name;
    EXPECT_EQ(stored->EventsCreatedThisMonth, c.used) << c.name;
    // On success the output parameter must describe the record that was reset, not a blank one.
    if (reset_outcome == Reset::Reset) EXPECT_EQ(reset.ID, stored->ID) << c.name;
  }
}

// ---- the administrator's reset -----------------------------------------------

TEST_F(QuotaTest, ResetStartsANewPeriodNow) {
  EXPECT_EQ(Admin("PUT", "/api/admin/organizers/x1/quota/reset").body, ErrorBody("Invalid organizer ID"));
  HttpResponse missing = Admin("PUT", "/api/admin/organizers/" + std::to_string(organizer_.ID) + "/quota/reset");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, ErrorBody("Quota not found"));

  // Ten days old, so this period is not yet due for the daily pass. The administrator's reset has
  // to work regardless of age.
  auto quota = MakeQuota(organizer_.ID, 4, 4, util::Time::Now().AddSeconds(-10 * 86400));
  util::Time before = util::Time::Now();
  HttpResponse res = Admin("PUT", "/api/admin/organizers/" + std::to_string(organizer_.ID) + "/quota/reset");
  ASSERT_EQ(res.status, 200);
  auto doc = support::ParseJson(res.body);
  EXPECT_EQ(doc["events_created_this_month"].GetInt64(), 0);
  EXPECT_EQ(doc["monthly_limit"].GetInt64(), 4);
  auto stored = Stored<models::OrganizerQuota>(quota.ID);
  EXPECT_EQ(stored.EventsCreatedThisMonth, 0);
  // The start is kept in milliseconds, so it may land slightly before the time taken above. The
  // 1,000,000 nanoseconds subtracted here are one millisecond of slack for that rounding.
  EXPECT_GE(stored.MonthResetDate, before.RoundToMillis().AddNanos(-1'000'000));
}

// ---- writes of single columns keep a concurrent count --------------------------

TEST_F(QuotaTest, WritesFromAnEarlierReadKeepCountsAddedSince) {
  models::Store store = support::Store();
  // The period began thirty days and ten seconds ago, so it is due for a restart. The copy read
  // next keeps that old start, limit 10 and count 2, and goes stale as the test proceeds.
  auto quota = MakeQuota(organizer_.ID, 10, 2, util::Time::Now().AddSeconds(-kThirtyDays - 10));
  models::OrganizerQuota read_before = Stored<models::OrganizerQuota>(quota.ID);

  ASSERT_TRUE(models::ConsumeQuota(store, organizer_.ID).ok());
  // The stale copy still says 2 while the row says 3. Writing the whole record back would lose the
  // event just counted; writing the limit column alone leaves 3 in place.
  ASSERT_TRUE(models::SetQuotaLimit(store, read_before, 20).ok());
  EXPECT_EQ(Stored<models::OrganizerQuota>(quota.ID).EventsCreatedThisMonth, 3);
  EXPECT_EQ(Stored<models::OrganizerQuota>(quota.ID).MonthlyLimit, 20);

  // A pass that read the record before someone else restarted its period
  // leaves the new period, and the events counted in it, alone.
  models::OrganizerQuota pass_copy = Stored<models::OrganizerQuota>(quota.ID);
  // The unconditional restart goes through even with a stale copy: the count drops to 0 and the
  // period starts now. The event consumed next makes it 1.
  ASSERT_TRUE(models::RestartQuotaPeriod(store, read_before, util::Time::Now()).ok());
  ASSERT_TRUE(models::ConsumeQuota(store, organizer_.ID).ok());
  // The row no longer matches the copy, so nothing is changed. That is a successful call with a
  // result of 0, not an error, and callers must tell the two apart.
  auto restarted = models::RestartQuotaPeriodIfUnchanged(store, pass_copy, util::Time::Now());
  ASSERT_TRUE(restarted.ok());
  EXPECT_EQ(*restarted, 0u);
  EXPECT_EQ(Stored<models::OrganizerQuota>(quota.ID).EventsCreatedThisMonth, 1);
}

// ---- the daily pass ----------------------------------------------------------

TEST_F(QuotaTest, DailyPassResetsPeriodsOlderThanThirtyDays) {
  // Cut to whole seconds so that the stored period start can be compared for equality with this
  // value after the pass.
  const util::Time now = util::Time::FromUnixSeconds(util::Time::Now().UnixSeconds());
  auto o2 = support::MakeUser("o2@x.io", "organizer", "approved");
  auto o3 = support::MakeUser("o3@x.io", "organizer", "approved");
  auto o4 = support::MakeUser("o4@x.io", "organizer", "approved");
  // The boundary is strict: a period of exactly 2,592,000 seconds stays, one of 2,592,001 is
  // restarted. The deleted record is sixty days old, so its deletion is the sole reason to skip
  // it.
  auto exactly = MakeQuota(organizer_.ID, 10, 5, now.AddSeconds(-kThirtyDays));
  auto one_second_more = MakeQuota(o2.ID, 10, 6, now.AddSeconds(-kThirtyDays - 1));
  auto recent = MakeQuota(o3.ID, 10, 7, now.AddSeconds(-86400));
  auto deleted = MakeQuota(o4.ID, 10, 8, now.AddSeconds(-2 * kThirtyDays));
  ASSERT_TRUE(support::Store().Delete<models::OrganizerQuota>({}, deleted.ID).ok());

  // Descriptor 2 is standard error, where the pass logs its resets. The capture must begin before
  // the pass and be finished before the text is examined.
  support::CaptureOutput err(2);
  jobs::resetMonthlyQuotas(now);
  std::string log = err.Finish();

  EXPECT_EQ(Stored<models::OrganizerQuota>(exactly.ID).EventsCreatedThisMonth, 5);
  EXPECT_EQ(Stored<models::OrganizerQuota>(exactly.ID).MonthResetDate, exactly.MonthResetDate);
  EXPECT_EQ(Stored<models::OrganizerQuota>(recent.ID).EventsCreatedThisMonth, 7);
  auto reset = Stored<models::OrganizerQuota>(one_second_more.ID);
  EXPECT_EQ(reset.EventsCreatedThisMonth, 0);
  EXPECT_EQ(reset.MonthResetDate, now);
  EXPECT_EQ(reset.MonthlyLimit, 10);
  // The newline at the end of the searched text keeps a short id from matching the start of a
  // longer one, such as 1 within 12.
  EXPECT_NE(log.find(" Reset quota for organizer " + std::to_string(o2.ID) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Reset quota for organizer " + std::to_string(organizer_.ID) + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Reset quota for organizer " + std::to_string(o4.ID) + "\n"), std::string::npos) << log;

  // A second pass at the same time, as another server would run it, finds
  // nothing more to do.
  models::Store store = support::Store();
  // One event is counted after the first pass, so a wrongly repeated reset would show up as 0
  // instead of 1.
  ASSERT_TRUE(models::ConsumeQuota(store, o2.ID).ok());
  support::CaptureOutput again(2);
  jobs::resetMonthlyQuotas(now);
  EXPECT_EQ(again.Finish().find("Reset quota"), std::string::npos);
  EXPECT_EQ(Stored<models::OrganizerQuota>(one_second_more.ID).EventsCreatedThisMonth, 1);
}

TEST_F(QuotaTest, ConcurrentPassesResetEachRecordOnce) {
  const util::Time now = util::Time::Now();
  std::vector<std::uint64_t> quota_ids;
  // Twenty records, each overdue by 100 to 119 seconds and holding a count of 3, so every one of
  // them needs a restart.
  for (int i = 0; i < 20; ++i) {
    auto o = support::MakeUser("p" + std::to_string(i) + "@x.io", "organizer", "approved");
    quota_ids.push_back(MakeQuota(o.ID, 10, 3, now.AddSeconds(-kThirtyDays - 100 - i)).ID);
  }
  support::CaptureOutput err(2);
  std::vector<std::thread> passes;
  // The four passes share the same time and may read the same due records. The conditional restart
  // lets one of them win each record, and the others find it already changed.
  for (int i = 0; i < 4; ++i) passes.emplace_back([&] { jobs::resetMonthlyQuotas(now); });
  for (auto& t : passes) t.join();
  std::string log = err.Finish();

  std::size_t lines = 0;
  // Counts the log lines, moving one character past each match. Twenty are expected; passes that
  // reset or logged a record twice would push the number towards 80.
  for (std::size_t at = log.find("Reset quota for organizer"); at != std::string::npos;
       at = log.find("Reset quota for organizer", at + 1))
    ++lines;
  EXPECT_EQ(lines, quota_ids.size()) << log;
  for (auto id : quota_ids) EXPECT_EQ(Stored<models::OrganizerQuota>(id).EventsCreatedThisMonth, 0);
}

}  // namespace
