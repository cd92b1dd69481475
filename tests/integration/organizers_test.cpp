// Organizer administration over real HTTP: the list with its figures, one
// organizer's profile and events, and status decisions with their fields.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <thread>

#include "json/writer.h"
#include "models/json_form.h"
#include "models/quota_queries.h"
#include "support/answers.h"
#include "support/test_app.h"

namespace {

using support::ErrorBody;
using support::Stored;

using support::Bearer;
using support::HttpResponse;
using support::Send;

// Requests go to the server with an admin's token, and the outcome is checked both in the answer
// and in rows read back from the store, so a good answer over a wrong write still fails. The
// fixture empties the tables and creates the admin before each test, which is then the only
// account until the test adds more. Whole-body comparisons pin field order, escaping and the use
// of null. The status tests also count quota rows, because a first approval creates one and later
// approvals must not add another.
std::vector<models::OrganizerQuota> QuotasOf(std::uint64_t user_id) {
  auto q = support::Store().Find<models::OrganizerQuota>(models::Query().Where("user_id = ?", {user_id}));
  EXPECT_TRUE(q.ok());
  return q.ok() ? *q : std::vector<models::OrganizerQuota>{};
}

// Holds the admin and its authorization header for the running test. Tests that need another
// account create it themselves, and all requests sent through Admin or SetStatus carry the admin's
// header.
class OrganizersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tables are cleared first, since clearing them after MakeUser would remove the admin the
    // token refers to.
    support::ClearTables();
    admin_ = support::MakeUser("admin@x.io", "admin");
    auth_ = Bearer(support::TokenFor(admin_));
  }
  HttpResponse Admin(const std::string& method, const std::string& target, const std::string& body = "") {
    return Send(method, target, body, auth_);
  }
  HttpResponse SetStatus(std::uint64_t id, const std::string& body) {
    return Admin("PUT", "/api/admin/organizers/" + std::to_string(id) + "/status", body);
  }
  models::User admin_;
  support::Headers auth_;
};

// Names of the listed organizers, in answer order.
std::vector<std::string> Names(const HttpResponse& res) {
  auto doc = support::ParseJson(res.body);
  // An answer that is no array, such as null, becomes the single name "<null>". The caller's
  // comparison then fails and prints the body, where reading it as an array would abort inside the
  // JSON library.
  if (!doc.IsArray()) return {"<" + res.body + ">"};
  std::vector<std::string> out;
  for (const auto& o : doc.GetArray()) out.emplace_back(o["name"].GetString());
  return out;
}

// ---- the list ----------------------------------------------------------------

TEST_F(OrganizersTest, ListIsNullWithoutOrganizers) {
  // With this attendee and the admin present the table is not empty, so the null below shows that
  // other roles are left out.
  support::MakeUser("att@x.io");
  HttpResponse res = Admin("GET", "/api/admin/organizers");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null");
}

TEST_F(OrganizersTest, ListShowsFiguresInDeclaredOrderNewestAccountFirst) {
  auto fresh = support::MakeUser("fresh@x.io", "organizer");
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a later account
  auto busy = support::MakeUser("busy@x.io", "organizer", "approved");
  busy.BusinessName = "Busy & Co";
  ASSERT_TRUE(support::Store().Save(busy).ok());
  support::MakeEvent(busy.ID, "One", "draft");
  support::MakeEvent(busy.ID, "Two", "published");
  // A deleted event must not count, so event_count stays 2 (one draft, one published) although
  // three were made.
  auto gone = support::MakeEvent(busy.ID, "Gone");
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, gone.ID).ok());
  models::Store store = support::Store();
  // Two quota records with different limits show which one the list uses: the expected figures are
  // 6 and 1 from the newest, not 4 and 0 from this one.
  auto older = models::CreateQuota(store, busy.ID, 4, util::Time::Now().AddSeconds(-100));
  ASSERT_TRUE(older.ok());
  // Created earlier, not merely with the lower key: both could fall in one millisecond.
  support::ExecSql("UPDATE organizer_quota SET created_at = created_at - INTERVAL 100 SECOND WHERE id = " +
                   std::to_string(older->ID));
  auto newest = models::CreateQuota(store, busy.ID, 6, util::Time::Now());
  ASSERT_TRUE(newest.ok());
  // Uses up one event of the newest quota, which is where events_this_month 1 comes from.
  ASSERT_TRUE(models::ConsumeQuota(store, busy.ID).ok());

  HttpResponse res = Admin("GET", "/api/admin/organizers");
  ASSERT_EQ(res.status, 200);
  // Read back from the store so that created_at is compared as it was saved, not as the objects in
  // memory hold it.
  const models::User b = Stored<models::User>(busy.ID), f = Stored<models::User>(fresh.ID);
  // The busy account comes first because it was created later. The fresh one has no quota record
  // and is listed with a monthly quota of 10, whereas the single profile shows 0 in that case.
  const std::string expected =
      "[" R"({"id":)" + std::to_string(b.ID) + R"(,"name":"User busy@x.io","email":"busy@x.io","business_name":"Busy \u0026 Co","business_email":"","organizer_status":"approved","approved_at":null,"suspended_at":null,"created_at":")" +
      util::FormatRFC3339(b.CreatedAt) + R"(","event_count":2,"monthly_quota":6,"events_this_month":1},)" +
      R"({"id":)" + std::to_string(f.ID) + R"(,"name":"User fresh@x.io","email":"fresh@x.io","business_name":"","business_email":"","organizer_status":"","approved_at":null,"suspended_at":null,"created_at":")" +
      util::FormatRFC3339(f.CreatedAt) + R"(","event_count":0,"monthly_quota":10,"events_this_month":0}])";
  EXPECT_EQ(res.body, expected);
}

TEST_F(OrganizersTest, ListFilters) {
  auto make = [](const std::string& email, std::optional<std::string> status, const std::string& business) {
    auto u = support::MakeUser(email, "organizer", status);
    u.BusinessName = business;
    EXPECT_TRUE(support::Store().Save(u).ok());
    return u;
  };
  make("never@x.io", std::nullopt, "Plain Events");
  make("pend@x.io", "pending", "50% Off_Sales");
  make("appr@x.io", "approved", "Jazz Nights");
  // The address matches the search for "jazz", so this account would appear if the role were not
  // checked along with the search.
  support::MakeUser("jazzfan@x.io", "attendee");  // not an organizer

  struct Case {
    std::string query;
    std::vector<std::string> emails;
  };
  // An empty status means no filter, while an unknown one matches nobody. When status is repeated
  // the first value counts, so approved followed by pending finds only the approved account.
  // Search ignores case and looks beyond the business name, as "PEND" is found through the account
  // itself. Both filters must hold: "events" matches only Plain Events, which has no status, so
  // adding approved leaves nothing.
  const std::vector<Case> cases = {
      {"?status=pending", {"pend@x.io"}},
      {"?status=", {"appr@x.io", "pend@x.io", "never@x.io"}},
      {"?status=nonsense", {}},
      {"?search=jazz", {"appr@x.io"}},
      {"?search=PEND", {"pend@x.io"}},
      {"?search=%25", {"appr@x.io", "pend@x.io", "never@x.io"}},  // a wildcard
      {"?search=50_%20Off", {"pend@x.io"}},                           // "_" matches one character
      {"?search=events&status=approved", {}},
      {"?search=x.io&status=approved&status=pending", {"appr@x.io"}},
  };
  for (const auto& c : cases) {
    HttpResponse res = Admin("GET", "/api/admin/organizers" + c.query);
    ASSERT_EQ(res.status, 200) << c.query;
    // No match is answered with null, as for a list without organizers, so Names cannot be used
    // for it.
    if (c.emails.empty()) {
      EXPECT_EQ(res.body, "null") << c.query;
      continue;
    }
    std::vector<std::string> names;
    for (const auto& e : c.emails) names.push_back("User " + e);
    std::vector<std::string> got = Names(res);
    // Both sides are sorted because these accounts are created without a pause and may share a
    // creation time, which leaves their order open.
    std::sort(got.begin(), got.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(got, names) << c.query;
  }
}

// ---- one organizer ----------------------------------------------------------

TEST_F(OrganizersTest, ProfileWithoutQuotaShowsZeros) {
  auto org = support::MakeUser("org@x.io", "organizer");
  EXPECT_EQ(Admin("GET", "/api/admin/organizers/abc").body, ErrorBody("Invalid organizer ID"));
  // A well-formed id without an account gives 404, unlike the text id above, which is refused
  // before any lookup.
  HttpResponse missing = Admin("GET", "/api/admin/organizers/4294967295");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, ErrorBody("Organizer not found"));

  HttpResponse res = Admin("GET", "/api/admin/organizers/" + std::to_string(org.ID));
  ASSERT_EQ(res.status, 200);
  const models::User u = Stored<models::User>(org.ID);
  // Here the keys are in alphabetical order, unlike the list's declared order. Without a quota the
  // limit and the usage are 0 and the reset date is the zero time, and a missing set of events is
  // an empty array, not null.
  EXPECT_EQ(res.body,
            R"({"approved_at":null,"business_doc_url":"","business_email":"","business_name":"","created_at":")" +
                util::FormatRFC3339(u.CreatedAt) + R"(","email":"org@x.io","event_count":0,"events":[],"events_this_month":0,"id":)" +
                std::to_string(u.ID) +
                R"(,"month_reset_date":"0001-01-01T00:00:00Z","monthly_quota":0,"name":"User org@x.io","organizer_status":"","role":"organizer","suspended_at":null,"suspension_reason":"","tax_id":""})");

  // Any account can be shown; its events and newest quota come along.
  auto attendee = support::MakeUser("att@x.io");
  auto event = support::MakeEvent(attendee.ID, "Mine", "draft");
  models::Store store = support::Store();
  auto quota = models::CreateQuota(store, attendee.ID, 3, util::Time::Now());
  ASSERT_TRUE(quota.ok());
  auto doc = support::ParseJson(Admin("GET", "/api/admin/organizers/" + std::to_string(attendee.ID)).body);
  EXPECT_STREQ(doc["role"].GetString(), "attendee");
  EXPECT_EQ(doc["event_count"].GetInt64(), 1);
  EXPECT_EQ(doc["events"][0]["ID"].GetUint64(), event.ID);
  EXPECT_EQ(doc["monthly_quota"].GetInt64(), 3);
  // The quota object still has the time as it was computed, while the answer shows it as stored,
  // so it is rounded to milliseconds before comparing.
  EXPECT_STREQ(doc["month_reset_date"].GetString(), util::FormatRFC3339(quota->MonthResetDate.RoundToMillis()).c_str());
}

TEST_F(OrganizersTest, EventsListOfAnyId) {
  auto org = support::MakeUser("org@x.io", "organizer", "approved");
  auto draft = support::MakeEvent(org.ID, "Draft", "draft");
  auto gone = support::MakeEvent(org.ID, "Gone");
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, gone.ID).ok());
  // An event of another owner, which must not appear in the organizer's list.
  support::MakeEvent(admin_.ID, "Other");

  // The id must be a number as a whole; "1x" is not read as 1.
  EXPECT_EQ(Admin("GET", "/api/admin/organizers/1x/events").body, ErrorBody("Invalid organizer ID"));
  HttpResponse res = Admin("GET", "/api/admin/organizers/" + std::to_string(org.ID) + "/events");
  ASSERT_EQ(res.status, 200);
  auto stored = support::Store().FirstById<models::Event>(draft.ID);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(res.body, "[" + models::ToJson(*stored) + "]");
  // An id without an account gives an empty array here, where the profile answers 404.
  EXPECT_EQ(Admin("GET", "/api/admin/organizers/777/events").body, "[]");
}

// ---- status decisions -------------------------------------------------------

TEST_F(OrganizersTest, StatusRefusals) {
  auto org = support::MakeUser("org@x.io", "organizer", "pending");
  struct Case {
    std::string target, body;
    int status;
    std::string error;
  };
  const std::string path = "/api/admin/organizers/" + std::to_string(org.ID) + "/status";
  // The id may not carry a sign, an empty body is reported as EOF, and a missing status differs
  // from an unknown one in its message. Status names are case-sensitive, so "Approved" is as
  // invalid as "banned".
  const std::vector<Case> cases = {
      {"/api/admin/organizers/+1/status", R"({"status":"approved"})", 400, "Invalid organizer ID"},
      {path, "", 400, "EOF"},
      {path, "{}", 400, "Key: 'Status' Error:Field validation for 'Status' failed on the 'required' tag"},
      {path, R"({"status":"Approved"})", 400, "Invalid status"},
      {path, R"({"status":"banned"})", 400, "Invalid status"},
      {"/api/admin/organizers/999999/status", R"({"status":"approved"})", 404, "Organizer not found"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Admin("PUT", c.target, c.body);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.body;
  }
  EXPECT_EQ(Stored<models::User>(org.ID).OrganizerStatus, "pending");
  // Approval normally creates a quota, so this makes sure that none is left behind for an id
  // without an account.
  EXPECT_TRUE(QuotasOf(999999).empty());
}

TEST_F(OrganizersTest, ApprovalSuspensionAndRejectionFields) {
  auto org = support::MakeUser("org@x.io", "organizer");

  HttpResponse approved = SetStatus(org.ID, R"({"status":"approved","reason":"ignored"})");
  ASSERT_EQ(approved.status, 200) << approved.body;
  models::User u = Stored<models::User>(org.ID);
  EXPECT_EQ(approved.body.find("password"), std::string::npos);
  EXPECT_EQ(u.OrganizerStatus, "approved");
  ASSERT_TRUE(u.ApprovedAt.has_value());
  // Kept to compare with later decisions: suspension must leave this time alone and a new approval
  // must move it forward.
  const util::Time first_approval = *u.ApprovedAt;
  auto quotas = QuotasOf(org.ID);
  // The first approval creates exactly one quota record, with a limit of 10 and nothing used yet.
  ASSERT_EQ(quotas.size(), 1u);
  EXPECT_EQ(quotas[0].MonthlyLimit, 10);
  EXPECT_EQ(quotas[0].EventsCreatedThisMonth, 0);

  HttpResponse suspended = SetStatus(org.ID, R"({"status":"suspended","reason":"late payments"})");
  ASSERT_EQ(suspended.status, 200);
  auto doc = support::ParseJson(suspended.body);
  EXPECT_STREQ(doc["suspension_reason"].GetString(), "late payments");
  EXPECT_TRUE(doc["suspended_at"].IsString());
  u = Stored<models::User>(org.ID);
  EXPECT_EQ(u.ApprovedAt, first_approval);
  EXPECT_TRUE(u.SuspendedAt.has_value());

  // Suspending again without a reason replaces the stored "late payments" with an empty text; the
  // old reason is not kept.
  ASSERT_EQ(SetStatus(org.ID, R"({"status":"suspended"})").status, 200);
  EXPECT_EQ(Stored<models::User>(org.ID).SuspensionReason, "");

  // Re-approval clears the suspension and leaves the quota record as it is.
  ASSERT_TRUE(support::Store().Update<models::OrganizerQuota>({}, {{"events_created_this_month", 7, ""}}, quotas[0].ID).ok());
  // Keeps the second approval at least a few milliseconds after the first, so that the strict
  // comparison below holds for stored times.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(SetStatus(org.ID, R"({"status":"approved"})").status, 200);
  u = Stored<models::User>(org.ID);
  EXPECT_FALSE(u.SuspendedAt.has_value());
  EXPECT_EQ(u.SuspensionReason, "");
  ASSERT_TRUE(u.ApprovedAt.has_value());
  EXPECT_GT(*u.ApprovedAt, first_approval);
  quotas = QuotasOf(org.ID);
  ASSERT_EQ(quotas.size(), 1u);
  EXPECT_EQ(quotas[0].EventsCreatedThisMonth, 7);

  // Rejection and pending keep the times.
  const util::Time second_approval = *u.ApprovedAt;
  ASSERT_EQ(SetStatus(org.ID, R"({"status":"rejected"})").status, 200);
  ASSERT_EQ(SetStatus(org.ID, R"({"status":"pending"})").status, 200);
  u = Stored<models::User>(org.ID);
  EXPECT_EQ(u.OrganizerStatus, "pending");
  EXPECT_EQ(u.ApprovedAt, second_approval);
  EXPECT_EQ(u.Role, "organizer");

  // Any account takes a status; its role stays.
  auto attendee = support::MakeUser("att@x.io");
  // Even for an attendee, approval creates a quota record, although the role does not change.
  ASSERT_EQ(SetStatus(attendee.ID, R"({"status":"approved"})").status, 200);
  EXPECT_EQ(Stored<models::User>(attendee.ID).Role, "attendee");
  EXPECT_EQ(QuotasOf(attendee.ID).size(), 1u);
}

TEST_F(OrganizersTest, SimultaneousApprovalsCreateOneQuota) {
  auto org = support::MakeUser("org@x.io", "organizer", "pending");
  std::vector<std::thread> threads;
  // Sized before the threads start and never resized, so each thread can write its own element
  // without a lock.
  std::vector<int> statuses(12);
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // The index is captured by value, because the loop changes `i` while the threads are running.
    threads.emplace_back([&, i] { statuses[i] = SetStatus(org.ID, R"({"status":"approved"})").status; });
  }
  for (auto& t : threads) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  // The account starts without a quota, so all twelve approvals may find none at the same moment.
  // Still only one record may result, and none of the callers may see an error.
  EXPECT_EQ(QuotasOf(org.ID).size(), 1u);
}

TEST_F(OrganizersTest, FailedWritesAnswer500AndChangeNothing) {
  auto org = support::MakeUser("org@x.io", "organizer", "pending");
  {
    // Approval cannot create its quota while the table is hidden. The block ends before the second
    // half of the test, which needs the table again.
    support::HiddenTable hidden("organizer_quota");
    HttpResponse res = SetStatus(org.ID, R"({"status":"approved"})");
    EXPECT_EQ(res.status, 500);
    EXPECT_EQ(res.body, ErrorBody("Failed to create quota"));
  }
  // The approval must not be kept when its quota could not be created, so the account is still
  // pending.
  EXPECT_EQ(Stored<models::User>(org.ID).OrganizerStatus, "pending");

  HttpResponse res;
  {
    // This time the quota table works and updating the user fails. The different error text tells
    // which of the two writes was refused.
    support::RefusedWrites frozen("users", "UPDATE");
    res = SetStatus(org.ID, R"({"status":"approved"})");
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to update organizer status"));
  EXPECT_EQ(Stored<models::User>(org.ID).OrganizerStatus, "pending");
  EXPECT_TRUE(QuotasOf(org.ID).empty());  // rolled back with the status
}

}  // namespace
