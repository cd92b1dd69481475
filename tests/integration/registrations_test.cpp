// Registrations over real HTTP: joining published events once, cancelling,
// the joined-events list, and the owner's view and decisions.
#include <gtest/gtest.h>

#include <thread>

#include "json/writer.h"
#include "models/json_form.h"
#include "models/registration_queries.h"
#include "support/answers.h"
#include "support/test_app.h"
#include "util/zone_stamp.h"

namespace {

using support::Bearer;
using support::ErrorBody;
using support::Get;
using support::HttpResponse;
using support::Send;

// Counts one user's registrations for one event; a cancelled one is no longer included. A failed
// count gives -1, which matches no expected number.
std::int64_t LiveRegistrations(std::uint64_t user_id, std::uint64_t event_id) {
  auto n = support::Store().Count<models::EventRegistration>(
      models::Query().Where("user_id = ? AND event_id = ?", {user_id, event_id}));
  EXPECT_TRUE(n.ok());
  return n.ok() ? *n : -1;
}

class RegistrationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearTables();
    owner = support::MakeUser("owner@x.io", "organizer", "approved");
    ann = support::MakeUser("ann@x.io", "attendee");
    bob = support::MakeUser("bob@x.io", "guest");
    open = support::MakeEvent(owner.ID, "open", "published");
  }
  // Makes the authorization header for any stored user, so a test can switch callers from one
  // request to the next.
  static support::Headers As(const models::User& u) { return Bearer(support::TokenFor(u)); }
  static std::string EventPath(std::uint64_t id, const std::string& rest = "") {
    return "/events/" + std::to_string(id) + rest;
  }
  HttpResponse Register(const models::User& u, std::uint64_t event) {
    return Send("POST", EventPath(event, "/register"), "", As(u));
  }
  // The last path segment is the decision, "approve" or "reject". The registration id is passed as
  // text and placed in the path as it is.
  HttpResponse Decide(const models::User& u, std::uint64_t event, const std::string& reg, const std::string& what) {
    return Send("PUT", EventPath(event, "/registrations/" + reg + "/" + what), "", As(u));
  }

  models::User owner, ann, bob;
  models::Event open;
};

TEST_F(RegistrationsTest, RegisterCancelAndRegisterAgain) {
  HttpResponse first = Register(ann, open.ID);
  ASSERT_EQ(first.status, 200) << first.body;
  auto doc = support::ParseJson(first.body);
  const std::uint64_t first_id = doc["ID"].GetUint64();
  auto stored = support::Store().FirstById<models::EventRegistration>(first_id);
  ASSERT_TRUE(stored.ok());
  // The answer must be the stored row's JSON character for character.
  EXPECT_EQ(first.body, models::ToJson(*stored));  // "user" and "event" in their empty form
  EXPECT_EQ(stored->Status, "pending");
  // The nested user and event are not loaded for this answer. They appear with id 0, a null
  // organizer status and the zero time of year 1.
  EXPECT_EQ(doc["user"]["id"].GetUint64(), 0u);
  EXPECT_TRUE(doc["user"]["organizer_status"].IsNull());
  EXPECT_STREQ(doc["event"]["CreatedAt"].GetString(), "0001-01-01T00:00:00Z");

  HttpResponse twice = Register(ann, open.ID);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, ErrorBody("Already registered for this event"));

  // Even a rejected registration blocks a new one until it is cancelled.
  ASSERT_EQ(Decide(owner, open.ID, std::to_string(first_id), "reject").status, 200);
  EXPECT_EQ(Register(ann, open.ID).status, 400);

  // The path names just the event. Which registration is cancelled follows from the caller's
  // token, so the same path serves for Ann and the owner.
  const std::string cancel = EventPath(open.ID, "/cancel-registration");
  HttpResponse cancelled = Send("DELETE", cancel, "", As(ann));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.body, support::MessageBody("Registration cancelled"));
  // Cancelling is not repeatable: with the registration gone, the second request answers 404.
  HttpResponse nothing_left = Send("DELETE", cancel, "", As(ann));
  EXPECT_EQ(nothing_left.status, 404);
  EXPECT_EQ(nothing_left.body, ErrorBody("Registration not found"));

  HttpResponse again = Register(ann, open.ID);
  ASSERT_EQ(again.status, 200);
  auto again_doc = support::ParseJson(again.body);
  // Registering again makes a new record with its own id and status "pending". The cancelled one,
  // which had been rejected, is not revived.
  EXPECT_NE(again_doc["ID"].GetUint64(), first_id);
  EXPECT_STREQ(again_doc["status"].GetString(), "pending");
  EXPECT_EQ(LiveRegistrations(ann.ID, open.ID), 1);

  // The owner may join their own event; a registration of an event that was
  // since unpublished can still be cancelled.
  EXPECT_EQ(Register(owner, open.ID).status, 200);
  auto stored_event = support::Store().FirstById<models::Event>(open.ID);
  // Changed through the store after the owner joined. A new registration would now be refused, but
  // cancelling has to ignore the event's status.
  stored_event->Status = "cancelled";
  ASSERT_TRUE(support::Store().Save(*stored_event).ok());
  EXPECT_EQ(Send("DELETE", cancel, "", As(owner)).status, 200);
}

TEST_F(RegistrationsTest, RegistrationRefusals) {
  auto draft = support::MakeEvent(owner.ID, "draft", "draft");
  auto deleted = support::MakeEvent(owner.ID, "deleted", "published");
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, deleted.ID).ok());
  // A draft, a deleted event and an unknown id share this one message, so the answer does not tell
  // a caller which of them applies.
  const std::string unavailable = ErrorBody("Event not found or not available for registration");
  struct Case {
    std::string method, target;
    int status;
    std::string error;
  };
  // Ids are checked before anything else. 4294967296 is 2^32, one more than 32 bits can hold, and
  // is refused as malformed rather than looked up. The rows with "x" are sent by Ann, who owns no
  // event, and still get 400 instead of 403, so parsing comes before the ownership check.
  const std::vector<Case> cases = {
      {"POST", EventPath(draft.ID, "/register"), 404, unavailable},
      {"POST", EventPath(deleted.ID, "/register"), 404, unavailable},
      {"POST", "/events/999/register", 404, unavailable},
      {"POST", "/events/abc/register", 400, ErrorBody("Invalid event ID")},
      {"POST", "/events/4294967296/register", 400, ErrorBody("Invalid event ID")},
      {"POST", "/events/-1/register", 400, ErrorBody("Invalid event ID")},
      {"DELETE", "/events/abc/cancel-registration", 400, ErrorBody("Invalid event ID")},
      {"DELETE", EventPath(open.ID, "/cancel-registration"), 404, ErrorBody("Registration not found")},
      {"GET", "/events/x/registrations", 400, ErrorBody("Invalid event ID")},
      {"PUT", "/events/x/registrations/1/approve", 400, ErrorBody("Invalid event ID")},
      {"PUT", EventPath(open.ID, "/registrations/x/approve"), 400, ErrorBody("Invalid registration ID")},
      {"PUT", EventPath(open.ID, "/registrations/x/reject"), 400, ErrorBody("Invalid registration ID")},
  };
  for (const auto& c : cases) {
    HttpResponse r = Send(c.method, c.target, "", As(ann));
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(r.body, c.error) << c.method << " " << c.target;
  }
  // No refused request may leave a registration behind.
  EXPECT_EQ(support::Store().Count<models::EventRegistration>().value(), 0);
  // The 007 form of an id is the id.
  EXPECT_EQ(Send("POST", "/events/00" + std::to_string(open.ID) + "/register", "", As(ann)).status, 200);
}

TEST_F(RegistrationsTest, OwnerViewsAndDecides) {
  auto admin = support::MakeUser("admin@x.io", "admin");
  auto second = support::MakeEvent(owner.ID, "second", "published");
  auto empty = support::MakeEvent(owner.ID, "empty", "published");
  const std::string ann_reg = std::to_string(support::ParseJson(Register(ann, open.ID).body)["ID"].GetUint64());
  // Bob's registration belongs to the second event. It is used below with the first event's path,
  // where it must count as not found although it exists and has the same owner.
  const std::string bob_reg = std::to_string(support::ParseJson(Register(bob, second.ID).body)["ID"].GetUint64());

  HttpResponse list = Get(EventPath(open.ID, "/registrations"), As(owner));
  ASSERT_EQ(list.status, 200);
  auto regs = support::Store().Find<models::EventRegistration>(models::Query().Where("event_id = ?", {open.ID}));
  // Stops the test unless there is exactly one registration, since the next line writes to the
  // first element.
  ASSERT_EQ(regs->size(), 1u);
  (*regs)[0].User = *support::Store().FirstById<models::User>(ann.ID);
  EXPECT_EQ(list.body, models::ToJson(*regs));  // the user loaded, the event empty
  // An event without registrations gives an empty array here, while the list of joined events
  // below gives null when empty.
  EXPECT_EQ(Get(EventPath(empty.ID, "/registrations"), As(owner)).body, "[]");

  const std::string view_refused = ErrorBody("Only event organizer can view registrations");
  const std::string decide_refused = ErrorBody("Only event organizer can approve/reject registrations");
  // The administrator role does not help: viewing and deciding are reserved for the event's
  // organizer.
  EXPECT_EQ(Get(EventPath(open.ID, "/registrations"), As(admin)).body, view_refused);
  EXPECT_EQ(Get(EventPath(open.ID, "/registrations"), As(ann)).status, 403);
  EXPECT_EQ(Get("/events/999/registrations", As(owner)).body, ErrorBody("Event not found"));

  struct Case {
    std::string name;
    models::User caller;
    std::uint64_t event;
    std::string reg, what;
    int status;
    std::string outcome;  // the stored status after, or the error
  };
  // The first three rows build on each other, taking Ann's registration from approved to rejected
  // and back, which shows that a decision can be reversed. The remaining rows are refused, each
  // for a different mismatch of caller, event and registration.
  const std::vector<Case> cases = {
      {"approve", owner, open.ID, ann_reg, "approve", 200, "approved"},
      {"reject after approve", owner, open.ID, ann_reg, "reject", 200, "rejected"},
      {"approve after reject", owner, open.ID, ann_reg, "approve", 200, "approved"},
      {"administrator not owning", admin, open.ID, ann_reg, "reject", 403, decide_refused},
      {"registrant", ann, open.ID, ann_reg, "approve", 403, decide_refused},
      {"registration of another event", owner, open.ID, bob_reg, "approve", 404, ErrorBody("Registration not found")},
      {"missing registration", owner, open.ID, "999", "approve", 404, ErrorBody("Registration not found")},
      {"missing event", owner, 999, ann_reg, "approve", 404, ErrorBody("Event not found")},
  };
  for (const auto& c : cases) {
    HttpResponse r = Decide(c.caller, c.event, c.reg, c.what);
    EXPECT_EQ(r.status, c.status) << c.name;
    // For a refusal the outcome column holds the expected error body, so there is no stored status
    // to compare.
    if (c.status != 200) {
      EXPECT_EQ(r.body, c.outcome) << c.name;
      continue;
    }
    auto stored = support::Store().FirstById<models::EventRegistration>(std::stoull(c.reg));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->Status, c.outcome) << c.name;
    // The answer reflects the row as stored after the decision, again with its user and event in
    // empty form.
    EXPECT_EQ(r.body, models::ToJson(*stored)) << c.name;
  }

  // Decisions stay possible once the event is no longer published.
  auto stored_event = support::Store().FirstById<models::Event>(open.ID);
  stored_event->Status = "draft";
  ASSERT_TRUE(support::Store().Save(*stored_event).ok());
  EXPECT_EQ(Decide(owner, open.ID, ann_reg, "reject").status, 200);
}

// An owner's decision from the models layer. The first case rejects; every
// later one tries to approve and must leave the registration rejected.
TEST_F(RegistrationsTest, DecisionOutcomes) {
  using Outcome = models::RegistrationDecisionOutcome;
  auto other = support::MakeEvent(owner.ID, "other", "published");
  // Stored directly, without going through the register route, because this test calls the models
  // layer with no HTTP in between.
  models::EventRegistration reg;
  reg.UserID = ann.ID;
  reg.EventID = open.ID;
  ASSERT_TRUE(support::Store().Create(reg).ok());
  struct Case {
    std::string name;
    std::optional<std::uint64_t> caller;
    std::uint64_t event;
    std::string fault;  // "", "hidden" (the registrations table) or "frozen" (its updates)
    Outcome outcome;
  };
  // With the registrations table hidden, the event can still be read and its owner confirmed, so
  // the result is RegistrationNotFound and not EventNotFound. With updates frozen, both reads
  // succeed and the write is what fails. An absent caller is treated like any other user who is
  // not the owner.
  const std::vector<Case> cases = {
      {"owner", owner.ID, open.ID, "", Outcome::Decided},
      {"no caller", std::nullopt, open.ID, "", Outcome::NotOwner},
      {"another user", ann.ID, open.ID, "", Outcome::NotOwner},
      {"missing event", owner.ID, other.ID + 100, "", Outcome::EventNotFound},
      {"registration of another event", owner.ID, other.ID, "", Outcome::RegistrationNotFound},
      {"unreadable registrations", owner.ID, open.ID, "hidden", Outcome::RegistrationNotFound},
      {"failing write", owner.ID, open.ID, "frozen", Outcome::Failed},
  };
  models::Store store = support::Store();
  for (const Case& c : cases) {
    // The rejecting case must stay first in the list. Every later one attempts "approved", so a
    // write that slipped through would change the stored "rejected" and be noticed.
    const std::string status = c.outcome == Outcome::Decided ? "rejected" : "approved";
    models::EventRegistration decided;
    Outcome outcome;
    {
      // Both faults end with this block, so the stored row can be read back afterwards.
      std::optional<support::RefusedWrites> frozen;
      if (c.fault == "frozen") frozen.emplace("event_registrations", "UPDATE");
      std::optional<support::HiddenTable> hidden;
      if (c.fault == "hidden") hidden.emplace("event_registrations");
      outcome = models::DecideRegistration(store, c.caller, c.event, reg.ID, status, decided);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    auto stored = support::Store().FirstById<models::EventRegistration>(reg.ID);
    ASSERT_TRUE(stored.ok()) << c.name;
    EXPECT_EQ(stored->Status, "rejected") << c.name;
    // The output record is compared just on success; after a refusal its content is not relied on.
    if (outcome == Outcome::Decided) EXPECT_EQ(models::ToJson(decided), models::ToJson(*stored)) << c.name;
  }
}

TEST_F(RegistrationsTest, JoinedEvents) {
  // A user who has joined nothing gets the JSON value null, not an empty array.
  EXPECT_EQ(Get("/api/user/joined-events", As(ann)).body, "null");

  auto later = support::MakeEvent(owner.ID, "later", "published");
  ASSERT_EQ(Register(ann, open.ID).status, 200);
  ASSERT_EQ(Register(ann, later.ID).status, 200);
  // Bob joins the same event, so a list that was not limited to the caller would show three
  // entries instead of two.
  ASSERT_EQ(Register(bob, open.ID).status, 200);
  // Deleted after Ann joined, because a deleted event cannot be registered for.
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, later.ID).ok());

  // Ordered by id, so the first element is the registration for the open event and the second the
  // one for the deleted event.
  auto regs = support::Store().Find<models::EventRegistration>(
      models::Query().Where("user_id = ?", {ann.ID}).Order("id"));
  ASSERT_EQ(regs->size(), 2u);
  // Builds the expected entry by hand. The comparison is on text, so the order of the keys here is
  // part of what the test fixes.
  auto entry = [](const models::EventRegistration& r, const models::Event& e) {
    json::Writer w;
    w.BeginObject();
    w.Key("id"), w.Uint(r.ID);
    w.Key("event_id"), w.Uint(r.EventID);
    w.Key("title"), w.String(e.Title);
    w.Key("description"), w.String(e.Description);
    w.Key("date"), w.String(e.Date);
    w.Key("location"), w.String(e.Location);
    w.Key("category"), w.String(e.Category);
    w.Key("image_url"), w.String(e.Image);
    w.Key("status"), w.String(r.Status);
    w.Key("joined_at"), w.String(util::FormatWithZoneName(r.CreatedAt));
    w.EndObject();
    return w.Take();
  };
  HttpResponse res = Get("/api/user/joined-events", As(ann));
  EXPECT_EQ(res.status, 200);
  // The deleted event's entry keeps its registration but empty texts.
  EXPECT_EQ(res.body, "[" + entry((*regs)[0], open) + "," + entry((*regs)[1], models::Event{}) + "]");
  EXPECT_NE(res.body.find(" +0530 IST\""), std::string::npos) << res.body;  // tests run in Asia/Kolkata
}

// More registrations than one statement may carry as placeholders (65,535):
// the users behind them are still read, in several statements.
TEST_F(RegistrationsTest, OwnerListsStayWholePastThePlaceholderLimit) {
  // 32,769 is one more than 2^15, so a list padded to the next power of two would have 65,536
  // placeholders, one above the limit.
  constexpr int kPeople = 32769;  // a padded list of their ids would need 65,536
  // The seq_1_to_N table is MariaDB's built-in number sequence. It fills in all the users with one
  // statement, named p1, p2 and so on, instead of thousands of separate requests.
  support::ExecSql("INSERT INTO users (created_at, updated_at, name, email, password, role) "
                   "SELECT NOW(3), NOW(3), CONCAT('p', seq), CONCAT('p', seq, '@bulk.io'), '', 'attendee' "
                   "FROM seq_1_to_" + std::to_string(kPeople));
  // The address ending picks out just the bulk users; the fixture's own accounts end in x.io and
  // stay out of the list.
  support::ExecSql("INSERT INTO event_registrations (created_at, updated_at, user_id, event_id, status) "
                   "SELECT NOW(3), NOW(3), id, " + std::to_string(open.ID) +
                   ", 'pending' FROM users WHERE email LIKE '%@bulk.io' ORDER BY id");

  HttpResponse listed = Send("GET", EventPath(open.ID, "/registrations"), "", As(owner));
  // The body holds tens of thousands of entries, so a failure prints its first 200 characters at
  // most.
  ASSERT_EQ(listed.status, 200) << listed.body.substr(0, 200);
  auto doc = support::ParseJson(listed.body);
  ASSERT_TRUE(doc.IsArray());
  ASSERT_EQ(doc.Size(), static_cast<unsigned>(kPeople));
  // Looks at the first entry and at the two around the 2^15 mark, indexes 32767 and 32768, the
  // latter being the last. A user missed by one of the split reads would show up as id 0 instead
  // of the registration's user_id.
  for (unsigned i : {0u, 32767u, 32768u}) {
    EXPECT_EQ(doc[i]["user"]["id"].GetUint64(), doc[i]["user_id"].GetUint64()) << i;
    EXPECT_TRUE(std::string(doc[i]["user"]["email"].GetString()).ends_with("@bulk.io")) << i;
  }

  // The organizer's own event list carries registrations too, so it has to get past the same limit
  // by its own route.
  HttpResponse mine = Send("GET", "/api/organizer/events", "", As(owner));
  ASSERT_EQ(mine.status, 200) << mine.body.substr(0, 200);
  auto events = support::ParseJson(mine.body);
  ASSERT_TRUE(events.IsArray());
  ASSERT_EQ(events.Size(), 1u);
  const auto& registrations = events[0]["registrations"];
  ASSERT_EQ(registrations.Size(), static_cast<unsigned>(kPeople));
  // Ids start at 1, so beginning with 0 lets the first entry pass. Requiring each id to be greater
  // than the one before also rules out duplicates.
  std::uint64_t previous = 0;
  for (const auto& r : registrations.GetArray()) {
    ASSERT_GT(r["id"].GetUint64(), previous);  // in the order of their ids
    previous = r["id"].GetUint64();
    ASSERT_TRUE(std::string(r["user_email"].GetString()).ends_with("@bulk.io")) << previous;
  }
}

TEST_F(RegistrationsTest, SimultaneousRegistrationsLeaveOne) {
  constexpr int kRequests = 16;
  for (int round = 0; round < 3; ++round) {
    // Sized in advance so that each thread writes to its own element. No lock is needed, and the
    // vector never moves while the threads run.
    std::vector<HttpResponse> answers(kRequests);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable goes on changing while earlier
    // threads are still running.
    for (int i = 0; i < kRequests; ++i) threads.emplace_back([&, i] { answers[i] = Register(ann, open.ID); });
    for (auto& t : threads) t.join();

    int registered = 0;
    for (const auto& a : answers) {
      // Exactly one of the sixteen may succeed. The other fifteen must get the ordinary refusal,
      // not a database error from the collision.
      if (a.status == 200) ++registered;
      else EXPECT_EQ(a.body, ErrorBody("Already registered for this event")) << round;
    }
    EXPECT_EQ(registered, 1) << round;
    EXPECT_EQ(LiveRegistrations(ann.ID, open.ID), 1) << round;
    // Frees Ann's place so that the next round starts without a registration.
    ASSERT_EQ(Send("DELETE", EventPath(open.ID, "/cancel-registration"), "", As(ann)).status, 200);
  }
}

// Two users joining and leaving one event over and over, at the same time:
// each registration and each cancellation of a live registration succeeds,
// whatever the database does with their locks.
TEST_F(RegistrationsTest, JoiningAndLeavingInParallelAlwaysSucceeds) {
  constexpr int kLoops = 600;
  const std::string cancel = EventPath(open.ID, "/cancel-registration");
  // One list per thread, so neither needs a lock. Failures are collected here and reported after
  // both threads have finished.
  std::vector<std::string> failures[2];
  // Each user has at most one registration at a time, because the cancellation finishes before the
  // next join. Both requests are therefore valid in every turn, and any other status than 200
  // comes from the two users getting in each other's way.
  auto loop = [&](const models::User& who, std::vector<std::string>& failed) {
    for (int i = 0; i < kLoops; ++i) {
      HttpResponse joined = Register(who, open.ID);
      if (joined.status != 200) failed.push_back("register: " + std::to_string(joined.status) + " " + joined.body);
      HttpResponse left = Send("DELETE", cancel, "", As(who));
      if (left.status != 200) failed.push_back("cancel: " + std::to_string(left.status) + " " + left.body);
    }
  };
  std::thread first([&] { loop(ann, failures[0]); });
  std::thread second([&] { loop(bob, failures[1]); });
  first.join();
  second.join();
  for (const auto& failed : failures) {
    // The message after the check is evaluated just when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(failed.empty()) << failed.size() << " failed, the first: " << failed.front();
  }
  // Every loop ends with a cancellation, so neither user may have a registration left.
  EXPECT_EQ(LiveRegistrations(ann.ID, open.ID), 0);
  EXPECT_EQ(LiveRegistrations(bob.ID, open.ID), 0);
}

}  // namespace
