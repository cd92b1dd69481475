// Featured events over real HTTP: requests by event owners, approval for one
// calendar month, rejection, removal, and the lists.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <thread>

#include "json/writer.h"
#include "models/featured_queries.h"
#include "models/json_form.h"
#include "support/answers.h"
#include "support/test_app.h"
#include "util/calendar_month.h"

namespace {

using support::ErrorBody;
using support::Stored;

using support::Bearer;
using support::HttpResponse;
using support::Send;

// Gives -1 when the count itself fails, so a comparison with 0 or 1 fails as well instead of
// passing for "none pending".
std::int64_t PendingRequests(std::uint64_t event_id) {
  auto n = support::Store().Count<models::FeaturedEventRequest>(
      models::Query().Where("event_id = ? AND status = ?", {event_id, "pending"}));
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

// Each test starts with an administrator, two approved organizers and one draft event that belongs
// to `owner_`. The helpers send real HTTP requests as one of these users and hand back the whole
// answer, so a test can check refusals as easily as successes.
class FeaturedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before anything is created: the tests compare exact counts and whole lists, which rows
    // from an earlier test would upset.
    support::ClearTables();
    admin_ = support::MakeUser("admin@x.io", "admin");
    owner_ = support::MakeUser("owner@x.io", "organizer", "approved");
    other_ = support::MakeUser("other@x.io", "organizer", "approved");
    event_ = support::MakeEvent(owner_.ID, "Gala", "draft");
  }
  // Takes a token for `who` on each call, so one test can switch between users freely. The body
  // defaults to empty for GET and DELETE.
  HttpResponse As(const models::User& who, const std::string& method, const std::string& target,
                  const std::string& body = "") {
    return Send(method, target, body, Bearer(support::TokenFor(who)));
  }
  HttpResponse Ask(const models::User& who, std::uint64_t event_id) {
    return As(who, "POST", "/api/organizer/featured-requests", R"({"event_id":)" + std::to_string(event_id) + "}");
  }
  // Asks for the owner's event and returns the new request's id.
  std::uint64_t AskForGala() {
    HttpResponse res = Ask(owner_, event_.ID);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
    // stand in a function that returns an id. An answer without an "ID" gives 0, which matches no
    // request: approving 0 is answered with 404.
    EXPECT_EQ(res.status, 200) << res.body;
    auto doc = support::ParseJson(res.body);
    return doc.IsObject() && doc.HasMember("ID") ? doc["ID"].GetUint64() : 0;
  }
  // The body is passed on unchanged, so tests can also send an empty or ill-typed one.
  HttpResponse Approve(std::uint64_t id, const std::string& body) {
    return As(admin_, "PUT", "/api/admin/featured-requests/" + std::to_string(id) + "/approve", body);
  }
  HttpResponse Reject(std::uint64_t id, const std::string& body) {
    return As(admin_, "PUT", "/api/admin/featured-requests/" + std::to_string(id) + "/reject", body);
  }
  models::User admin_, owner_, other_;
  models::Event event_;
};

// ---- asking --------------------------------------------------------------------

TEST_F(FeaturedTest, RequestAnswersTheNewRequestWithItsMembers) {
  // Taken before the request is sent, as the lower bound for the stored request time.
  util::Time before = util::Time::Now().RoundToMillis();
  HttpResponse res = Ask(owner_, event_.ID);  // a draft event may be featured
  ASSERT_EQ(res.status, 200) << res.body;
  auto doc = support::ParseJson(res.body);
  // The row is read back by the id in the answer, so the checks cover what was saved as well as
  // what was sent.
  const auto stored = Stored<models::FeaturedEventRequest>(doc["ID"].GetUint64());
  EXPECT_EQ(stored.Status, "pending");
  EXPECT_EQ(stored.OrganizerID, owner_.ID);
  // Allows 1 ms (1'000'000 ns) for rounding: if `before` was rounded up to 10.001 s and the row
  // holds 10.000 s, adding 1 ms still reaches it.
  EXPECT_GE(stored.RequestedAt.AddNanos(1'000'000), before);
  EXPECT_FALSE(stored.ApprovedAt.has_value());
  EXPECT_FALSE(stored.FeaturedUntil.has_value());
  EXPECT_STREQ(doc["event"]["title"].GetString(), "Gala");
  EXPECT_STREQ(doc["organizer"]["email"].GetString(), "owner@x.io");
  EXPECT_FALSE(doc["organizer"].HasMember("password"));
  EXPECT_EQ(doc["cost_per_month"].GetDouble(), 0);
  EXPECT_STREQ(doc["rejection_reason"].GetString(), "");
}

TEST_F(FeaturedTest, RequestRefusals) {
  auto gone = support::MakeEvent(owner_.ID, "Gone");
  // A deleted event must be answered like an id that was never used, with the same 404.
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, gone.ID).ok());
  auto admins_event = support::MakeEvent(admin_.ID, "Admin's");
  // Shared by the `{}` and `"event_id":0` cases: an id of 0 counts as absent, so both fail the
  // same check.
  const std::string required = "Key: 'EventID' Error:Field validation for 'EventID' failed on the 'required' tag";
  struct Case {
    std::string name;
    models::User caller;
    std::string body;
    int status;
    std::string error;
  };
  const std::string id = std::to_string(event_.ID);
  const std::vector<Case> cases = {
      {"empty body", owner_, "", 400, "EOF"},
      {"no event id", owner_, "{}", 400, required},
      {"event id 0", owner_, R"({"event_id":0})", 400, required},
      {"missing event", owner_, R"({"event_id":987654})", 404, "Event not found"},
      {"deleted event", owner_, R"({"event_id":)" + std::to_string(gone.ID) + "}", 404, "Event not found"},
      {"someone else's", other_, R"({"event_id":)" + id + "}", 403, "You can only feature your own events"},
      {"administrator too", admin_, R"({"event_id":)" + id + "}", 403, "You can only feature your own events"},
  };
  for (const auto& c : cases) {
    HttpResponse res = As(c.caller, "POST", "/api/organizer/featured-requests", c.body);
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.name;
  }
  // The administrator was refused above for not owning the event, not for the role: with an event
  // of their own the same call succeeds.
  EXPECT_EQ(As(admin_, "POST", "/api/organizer/featured-requests",
               R"({"event_id":)" + std::to_string(admins_event.ID) + "}").status, 200);
  // The request just accepted is for another event, so 0 here shows that no refused case left a
  // row for this one.
  EXPECT_EQ(PendingRequests(event_.ID), 0);
}

TEST_F(FeaturedTest, OnePendingRequestPerEvent) {
  const std::uint64_t first = AskForGala();
  HttpResponse again = Ask(owner_, event_.ID);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, ErrorBody("Feature request already pending for this event"));

  // Only a pending request blocks a new one. Once the first is rejected, and later the second
  // approved, asking works again; of the three rows at the end just the last is pending.
  ASSERT_EQ(Reject(first, "{}").status, 200);
  const std::uint64_t second = AskForGala();
  ASSERT_EQ(Approve(second, "{}").status, 200);
  AskForGala();
  EXPECT_EQ(PendingRequests(event_.ID), 1);
}

TEST_F(FeaturedTest, SimultaneousRequestsLeaveOnePending) {
  // Sized before the threads start and not resized afterwards, so each thread can write its own
  // element without a lock.
  std::vector<int> statuses(16);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    // `i` is captured by value because the loop changes it while threads run. `AskForGala` would
    // not do here, as it expects 200 and most of these calls are refused.
    threads.emplace_back([&, i] { statuses[i] = Ask(owner_, event_.ID).status; });
  }
  for (auto& t : threads) t.join();
  // Of 16 calls one gets 200 and the other 15 get the ordinary 400; a 500 from a lost race would
  // break the second count.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), static_cast<long>(statuses.size()) - 1);
  EXPECT_EQ(PendingRequests(event_.ID), 1);
}

// ---- deciding ------------------------------------------------------------------

TEST_F(FeaturedTest, ApprovalFeaturesTheEventForOneCalendarMonth) {
  const std::uint64_t id = AskForGala();
  // 0 is a well-formed id without a row, hence 404, while "x" in the next call is turned down as
  // an id.
  EXPECT_EQ(Approve(0, "{}").status, 404);
  EXPECT_EQ(As(admin_, "PUT", "/api/admin/featured-requests/x/approve", "{}").body, ErrorBody("Invalid request ID"));
  EXPECT_EQ(Approve(id, "").body, ErrorBody("EOF"));
  EXPECT_EQ(Approve(id, R"({"cost_per_month":"a lot"})").status, 400);
  EXPECT_EQ(Approve(987654, "{}").body, ErrorBody("Request not found"));
  // None of the refused approvals above may have changed the request.
  EXPECT_EQ(Stored<models::FeaturedEventRequest>(id).Status, "pending");

  HttpResponse res = Approve(id, R"({"cost_per_month":49.5})");
  ASSERT_EQ(res.status, 200) << res.body;
  const auto request = Stored<models::FeaturedEventRequest>(id);
  // Fatal, because the next lines dereference both optionals.
  ASSERT_TRUE(request.ApprovedAt && request.FeaturedUntil);
  // Worked out from the stored approval time, not from the test's clock, so the end can be
  // compared exactly.
  const util::Time end = util::AddOneCalendarMonth(*request.ApprovedAt);
  EXPECT_EQ(request.Status, "approved");
  EXPECT_EQ(request.CostPerMonth, 49.5);
  EXPECT_EQ(*request.FeaturedUntil, end);
  const auto event = Stored<models::Event>(event_.ID);
  EXPECT_TRUE(event.IsFeatured);
  EXPECT_EQ(event.FeaturedUntil, end);
  auto doc = support::ParseJson(res.body);
  EXPECT_TRUE(doc["event"]["is_featured"].GetBool());
  EXPECT_EQ(std::string(doc["featured_until"].GetString()), util::FormatRFC3339(end));
  EXPECT_EQ(std::string(doc["event"]["featured_until"].GetString()), util::FormatRFC3339(end));

  // Approving again starts a new month from the second approval; an empty
  // object sets the cost to 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Approve(id, "{}").status, 200);
  const auto again = Stored<models::FeaturedEventRequest>(id);
  // This strict comparison is why the test pauses before the second approval; otherwise both could
  // carry the same time.
  EXPECT_GT(*again.ApprovedAt, *request.ApprovedAt);
  EXPECT_EQ(*again.FeaturedUntil, util::AddOneCalendarMonth(*again.ApprovedAt));
  EXPECT_EQ(again.CostPerMonth, 0);
  EXPECT_EQ(Stored<models::Event>(event_.ID).FeaturedUntil, again.FeaturedUntil);
}

TEST_F(FeaturedTest, ApprovalOfARequestWhoseEventIsGoneStillSucceeds) {
  const std::uint64_t id = AskForGala();
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, event_.ID).ok());
  HttpResponse res = Approve(id, "{}");
  ASSERT_EQ(res.status, 200);
  // The approval is recorded although there is no event left to mark as featured.
  EXPECT_EQ(Stored<models::FeaturedEventRequest>(id).Status, "approved");
  EXPECT_EQ(support::ParseJson(res.body)["event"]["ID"].GetUint64(), 0u);  // not loaded: deleted
}

TEST_F(FeaturedTest, ApprovalIsOneUnitWithTheEventsFeaturedState) {
  const std::uint64_t id = AskForGala();
  HttpResponse res;
  {
    // Refuses updates to events for this block alone, so the approval fails at the event's row.
    // `res` is declared outside to outlive the block.
    support::RefusedWrites frozen("events", "UPDATE");
    res = Approve(id, R"({"cost_per_month":10})");
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to approve request"));
  const auto request = Stored<models::FeaturedEventRequest>(id);
  // The request must not stay approved when the event could not be updated: both changes are kept
  // or neither is.
  EXPECT_EQ(request.Status, "pending");
  EXPECT_FALSE(request.FeaturedUntil.has_value());
  EXPECT_FALSE(Stored<models::Event>(event_.ID).IsFeatured);
}

TEST_F(FeaturedTest, RejectionKeepsTheApprovalAndTheEventsState) {
  const std::uint64_t id = AskForGala();
  EXPECT_EQ(Reject(id, "").body, ErrorBody("EOF"));
  EXPECT_EQ(As(admin_, "PUT", "/api/admin/featured-requests/-1/reject", "{}").body, ErrorBody("Invalid request ID"));
  EXPECT_EQ(Reject(987654, "{}").status, 404);

  ASSERT_EQ(Approve(id, R"({"cost_per_month":20})").status, 200);
  // Kept for comparison: the rejection below may change the status and the reason, but not the
  // approval time, the end, the cost or the event.
  const auto approved = Stored<models::FeaturedEventRequest>(id);
  HttpResponse res = Reject(id, R"({"reason":"changed our mind"})");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(support::ParseJson(res.body)["organizer"]["id"].GetUint64(), owner_.ID);
  const auto rejected = Stored<models::FeaturedEventRequest>(id);
  EXPECT_EQ(rejected.Status, "rejected");
  EXPECT_EQ(rejected.RejectionReason, "changed our mind");
  EXPECT_EQ(rejected.ApprovedAt, approved.ApprovedAt);
  EXPECT_EQ(rejected.FeaturedUntil, approved.FeaturedUntil);
  EXPECT_EQ(rejected.CostPerMonth, 20);
  EXPECT_TRUE(Stored<models::Event>(event_.ID).IsFeatured);

  // A rejected request can be rejected again, and the new reason replaces the old one: `{}` leaves
  // it empty.
  ASSERT_EQ(Reject(id, "{}").status, 200);
  EXPECT_EQ(Stored<models::FeaturedEventRequest>(id).RejectionReason, "");
}

// An approval and a rejection of one request at once end as one of them
// after the other would: the approval's fields and the event's featured state
// stay whichever came last, and neither fails.
TEST_F(FeaturedTest, SimultaneousApprovalAndRejectionEndAsOneAfterTheOther) {
  // Repeated because a single round may happen to run the two calls one after the other.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Clears what the previous round left on the event, so that the featured state checked below
    // comes from this round's approval. In the first round there is nothing to clear and the
    // answer is still 200.
    ASSERT_EQ(As(admin_, "DELETE", "/api/admin/featured-events/" + std::to_string(event_.ID)).status, 200);
    const std::uint64_t id = AskForGala();
    HttpResponse approved, rejected;
    // Each thread writes its own response, and both are read after the joins.
    std::thread approve([&] { approved = Approve(id, R"({"cost_per_month":30})"); });
    std::thread reject([&] { rejected = Reject(id, R"({"reason":"too late"})"); });
    approve.join();
    reject.join();
    ASSERT_EQ(approved.status, 200) << approved.body;
    ASSERT_EQ(rejected.status, 200) << rejected.body;

    const auto request = Stored<models::FeaturedEventRequest>(id);
    // Either order is valid: "approved" if the approval came last, "rejected" if the rejection
    // did.
    EXPECT_TRUE(request.Status == "approved" || request.Status == "rejected") << request.Status;
    // Holds in both orders, since an approval after the rejection leaves the reason in place;
    // likewise a later rejection leaves the cost of 30.
    EXPECT_EQ(request.RejectionReason, "too late");
    ASSERT_TRUE(request.ApprovedAt.has_value());
    ASSERT_TRUE(request.FeaturedUntil.has_value());
    EXPECT_EQ(request.CostPerMonth, 30);
    const auto event = Stored<models::Event>(event_.ID);
    EXPECT_TRUE(event.IsFeatured);
    EXPECT_EQ(event.FeaturedUntil, request.FeaturedUntil);
  }
}

TEST_F(FeaturedTest, RemovalClearsTheEventOnly) {
  const std::uint64_t id = AskForGala();
  ASSERT_EQ(Approve(id, "{}").status, 200);
  EXPECT_EQ(As(admin_, "DELETE", "/api/admin/featured-events/abc").body, ErrorBody("Invalid event ID"));

  HttpResponse res = As(admin_, "DELETE", "/api/admin/featured-events/" + std::to_string(event_.ID));
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"message":"Featured status removed successfully"})");
  const auto event = Stored<models::Event>(event_.ID);
  EXPECT_FALSE(event.IsFeatured);
  EXPECT_FALSE(event.FeaturedUntil.has_value());
  // The request keeps its status and end date as a record of the approval, though the event is no
  // longer featured.
  EXPECT_EQ(Stored<models::FeaturedEventRequest>(id).Status, "approved");
  EXPECT_TRUE(Stored<models::FeaturedEventRequest>(id).FeaturedUntil.has_value());

  // Removing from an event that does not exist succeeds too.
  EXPECT_EQ(As(admin_, "DELETE", "/api/admin/featured-events/987654").status, 200);
  {
    // With the table out of reach the answer must be 500, not the 200 given when no event matches.
    support::HiddenTable hidden("events");
    HttpResponse failed = As(admin_, "DELETE", "/api/admin/featured-events/" + std::to_string(event_.ID));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.body, ErrorBody("Failed to remove featured status"));
  }
}

// ---- the lists -----------------------------------------------------------------

TEST_F(FeaturedTest, ListsNewestRequestFirst) {
  auto second_event = support::MakeEvent(owner_.ID, "Second");
  auto others_event = support::MakeEvent(other_.ID, "Other's");
  const std::uint64_t first = AskForGala();
  // The lists are ordered by request time, so the pauses keep the three times apart.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Ask(owner_, second_event.ID).status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Ask(other_, others_event.ID).status, 200);
  // Approving the oldest request takes it out of the pending list, and must not move it up in the
  // full ones.
  ASSERT_EQ(Approve(first, "{}").status, 200);

  auto titles = [](const HttpResponse& res) {
    auto doc = support::ParseJson(res.body);
    std::vector<std::string> out;
    // An answer that is not an array comes back as one bracketed title, so the failed comparison
    // prints the body.
    if (!doc.IsArray()) return std::vector<std::string>{"<" + res.body + ">"};
    for (const auto& r : doc.GetArray()) out.emplace_back(r["event"]["title"].GetString());
    return out;
  };
  using Titles = std::vector<std::string>;
  EXPECT_EQ(titles(As(owner_, "GET", "/api/organizer/featured-requests")), (Titles{"Second", "Gala"}));
  // The organizer list holds the caller's own requests, so the administrator, who made none, gets
  // an empty one here.
  EXPECT_EQ(titles(As(admin_, "GET", "/api/organizer/featured-requests")), Titles{});
  EXPECT_EQ(titles(As(admin_, "GET", "/api/admin/featured-requests")), (Titles{"Other's", "Second", "Gala"}));
  EXPECT_EQ(titles(As(admin_, "GET", "/api/admin/featured-requests?status=pending")), (Titles{"Other's", "Second"}));
  // An empty status means no filter, while an unknown one matches nothing and is not an error.
  EXPECT_EQ(titles(As(admin_, "GET", "/api/admin/featured-requests?status=")), (Titles{"Other's", "Second", "Gala"}));
  EXPECT_EQ(As(admin_, "GET", "/api/admin/featured-requests?status=whatever").body, "[]");

  // Stays in force to the end of the test, so it comes after the checks that need the table.
  support::HiddenTable hidden("featured_event_requests");
  HttpResponse failed = As(admin_, "GET", "/api/admin/featured-requests");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, ErrorBody("Failed to fetch requests"));
}

TEST_F(FeaturedTest, MyFeaturedEventsIncludeLapsedOnesLatestEndFirst) {
  // Writes the event straight to the store, because an approval sets the end a month ahead and
  // could not produce a lapsed or open-ended one.
  auto feature = [](models::Event e, std::optional<util::Time> until) {
    e.IsFeatured = true;
    e.FeaturedUntil = until;
    EXPECT_TRUE(support::Store().Save(e).ok());
  };
  const util::Time now = util::Time::Now();
  feature(event_, now.AddSeconds(3600));
  feature(support::MakeEvent(owner_.ID, "Lapsed"), now.AddSeconds(-3600));
  feature(support::MakeEvent(owner_.ID, "Open-ended"), std::nullopt);
  support::MakeEvent(owner_.ID, "Plain");
  // Has the latest end of all, so it would head the list if other owners' events were let in.
  feature(support::MakeEvent(other_.ID, "Not mine"), now.AddSeconds(7200));

  HttpResponse res = As(owner_, "GET", "/api/organizer/featured-events");
  ASSERT_EQ(res.status, 200);
  auto doc = support::ParseJson(res.body);
  std::vector<std::string> titles;
  for (const auto& e : doc.GetArray()) titles.emplace_back(e["title"].GetString());
  // One hour ahead, one hour ago, then no end at all: an event without an end sorts last. "Plain"
  // is missing because it was not featured.
  EXPECT_EQ(titles, (std::vector<std::string>{"Gala", "Lapsed", "Open-ended"}));
  EXPECT_EQ(As(other_, "GET", "/api/organizer/featured-events").status, 200);
  EXPECT_EQ(As(admin_, "GET", "/api/organizer/featured-events").body, "[]");
}

}  // namespace
