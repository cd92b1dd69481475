// Event management over real HTTP: who may create and change events, which
// fields a client sets, soft deletion, the dashboard figures and an
// organizer's own events with their registrations.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "json/writer.h"
#include "models/event_queries.h"
#include "models/json_form.h"
#include "support/answers.h"
#include "support/test_app.h"

namespace {

using support::Bearer;
using support::ErrorBody;
using support::Get;
using support::HttpResponse;
using support::Send;
using support::Stored;

// Two approved organizers are made so that ownership can be tested between callers of equal role.
// The tables are cleared first, so counts in a test cover just what that test stores.
class EventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearTables();
    admin = support::MakeUser("admin@x.io", "admin");
    organizer = support::MakeUser("org@x.io", "organizer", "approved");
    other = support::MakeUser("other@x.io", "organizer", "approved");
    attendee = support::MakeUser("att@x.io", "attendee");
  }
  // The token is made from the object passed in, not from the stored row. Tests change the role or
  // ID of a copy to get a token that disagrees with the database.
  static support::Headers As(const models::User& u) { return Bearer(support::TokenFor(u)); }

  models::User admin, organizer, other, attendee;
};

// ---- creating --------------------------------------------------------------

TEST_F(EventsTest, CreationGatesOnTheStoredAccountBeforeTheBody) {
  models::User pending = support::MakeUser("p@x.io", "organizer", "pending");
  models::User rejected = support::MakeUser("r@x.io", "organizer", "rejected");
  models::User suspended = support::MakeUser("s@x.io", "organizer", "suspended");
  models::User never_applied = support::MakeUser("n@x.io", "organizer");
  // The token still says "organizer"; the stored role has since changed.
  models::User demoted = support::MakeUser("d@x.io", "attendee");
  // This changes the copy in memory; the stored row stays an attendee.
  demoted.Role = "organizer";
  models::User gone = demoted;
  gone.ID = 9999;
  // The token says "admin"; the stored account is an organizer's, or gone.
  models::User promoted = support::MakeUser("o@x.io", "organizer", "pending");
  promoted.Role = "admin";
  models::User gone_admin = admin;
  gone_admin.ID = 9998;

  const std::string not_approved = ErrorBody("Organizer account not approved");
  struct Case {
    std::string name;
    models::User caller;
    // The broken body tells the two stages apart. A caller stopped at the gate gets 403 or 404,
    // while one who passes it gets 400 from the parser.
    int status;            // with a malformed body
    std::string error;     // "" when the body is read
  };
  const std::vector<Case> cases = {
      {"pending", pending, 403, not_approved},
      {"rejected", rejected, 403, not_approved},
      {"suspended", suspended, 403, not_approved},
      {"no organizer status", never_applied, 403, not_approved},
      {"missing user", gone, 404, ErrorBody("User not found")},
      {"missing administrator", gone_admin, 404, ErrorBody("User not found")},
      {"token says administrator, stored organizer", promoted, 403, not_approved},
      {"approved organizer", organizer, 400, ""},
      {"administrator", admin, 400, ""},
      {"stored role no longer organizer", demoted, 400, ""},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", "/events", "{", As(c.caller));
    EXPECT_EQ(res.status, c.status) << c.name;
    EXPECT_EQ(res.body, c.error.empty() ? ErrorBody("unexpected EOF") : c.error) << c.name;
    // The same caller tries again with a good body. Those stopped at the gate get the same status
    // as before, the others 200.
    HttpResponse good = Send("POST", "/events", R"({"title":"T"})", As(c.caller));
    EXPECT_EQ(good.status, c.error.empty() ? 200 : c.status) << c.name;
  }
  // Three callers pass the gate, the approved organizer, the administrator and the demoted
  // organizer, and each stores one event with the good body.
  EXPECT_EQ(support::Store().Count<models::Event>().value(), 3);
}

TEST_F(EventsTest, CreationTakesOnlyTheEditableFields) {
  // The editable fields are mixed with ones a client may not set: the ID, the owner, the featuring
  // fields and the creation time. Sending those is not an error; they are ignored.
  const std::string body = R"({"ID":77,"user_id":3,"title":"Jazz <night>","description":"d","category":"Music",
      "image":"/uploads/1_a.png","date":"2030-05-01","end_date":"2030-05-02","location":"Hall","venue_details":"v",
      "agenda":"a","attendees":-5,"is_recurring":true,"recurrence_pattern":"weekly",
      "is_featured":true,"featured_until":"2031-01-01T00:00:00Z","CreatedAt":"2001-01-01T00:00:00Z"})";
  HttpResponse res = Send("POST", "/events", body, As(organizer));
  ASSERT_EQ(res.status, 200) << res.body;
  auto doc = support::ParseJson(res.body);
  const std::uint64_t id = doc["ID"].GetUint64();
  EXPECT_NE(id, 77u);
  models::Event stored = Stored<models::Event>(id);
  EXPECT_EQ(res.body, models::ToJson(stored));  // the answer is the stored event
  EXPECT_EQ(stored.UserID, organizer.ID);
  EXPECT_EQ(stored.Title, "Jazz <night>");
  // A negative number is stored as sent, with no range check.
  EXPECT_EQ(stored.Attendees, -5);
  EXPECT_TRUE(stored.IsRecurring);
  EXPECT_EQ(stored.RecurrencePattern, "weekly");
  EXPECT_EQ(stored.Status, "draft");
  EXPECT_FALSE(stored.IsFeatured);
  EXPECT_FALSE(stored.FeaturedUntil.has_value());
  // The number is 2001-01-01 00:00:00 UTC in Unix seconds, the same instant as the CreatedAt in
  // the body. A later stored time shows that the client's value was not used.
  EXPECT_GT(stored.CreatedAt.UnixSeconds(), util::Time::FromUnixSeconds(978307200).UnixSeconds());
  // The title is stored with its angle brackets as they are, and the JSON answer writes them as
  // Unicode escapes.
  EXPECT_NE(res.body.find(R"("title":"Jazz \u003cnight\u003e")"), std::string::npos);
}

TEST_F(EventsTest, CreationStatusAndBodyErrors) {
  struct Case {
    std::string body;
    int status;
    std::string stored_status;  // or the error text
  };
  // A status that is left out, empty or null becomes "draft" on creation. Other text is stored as
  // given: "archived" passes without being checked against a list.
  const std::vector<Case> cases = {
      {R"({"title":"a"})", 200, "draft"},
      {R"({"title":"a","status":""})", 200, "draft"},
      {R"({"title":"a","status":null})", 200, "draft"},
      {R"({"title":"a","status":"published"})", 200, "published"},
      {R"({"title":"a","status":"archived"})", 200, "archived"},
      {"", 400, "EOF"},
      {"{", 400, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", "/events", c.body, As(admin));
    EXPECT_EQ(res.status, c.status) << c.body;
    if (c.status == 200) EXPECT_EQ(support::ParseJson(res.body)["status"].GetString(), c.stored_status) << c.body;
    else EXPECT_EQ(res.body, ErrorBody(c.stored_status)) << c.body;
  }
  // A wrong type under any member of the event, editable or not, is refused.
  for (const char* body : {R"({"title":5})", R"({"attendees":"many"})", R"({"ID":"x"})", R"({"is_featured":1})"}) {
    HttpResponse res = Send("POST", "/events", body, As(admin));
    EXPECT_EQ(res.status, 400) << body;
    // Just the presence of an error member is checked here, not its wording.
    EXPECT_TRUE(support::ParseJson(res.body).HasMember("error")) << body;
  }
  // Five of the cases answer 200 and store an event. The two broken bodies and the four with a
  // wrong type add nothing.
  EXPECT_EQ(support::Store().Count<models::Event>().value(), 5);
}

// The status is a column of 191 characters: a longer one is refused with a
// text naming the field and the limit, and nothing is stored or changed.
TEST_F(EventsTest, StatusLongerThanItsColumnIsRefused) {
  auto mine = support::MakeEvent(organizer.ID, "mine", "published");
  const std::string refused =
      "Key: 'Event.status' Error:Field validation for 'status' failed on the 'max' tag (at most 191 characters)";
  // 192 characters is one more than the column holds. The same body goes to creation and to
  // update, so both paths must apply the limit.
  const std::string body = R"({"title":"long","status":")" + std::string(192, 's') + "\"}";
  for (const auto& [method, target] : {std::pair<std::string, std::string>{"POST", "/events"},
                                       {"PUT", "/events/" + std::to_string(mine.ID)}}) {
    HttpResponse res = Send(method, target, body, As(organizer));
    EXPECT_EQ(res.status, 400) << method << " " << res.body;
    EXPECT_EQ(res.body, ErrorBody(refused)) << method;
  }
  // The one event is the one made above. Its title is still "mine", so the refused update did not
  // write its title without the status.
  EXPECT_EQ(support::Store().Count<models::Event>().value(), 1);
  EXPECT_EQ(Stored<models::Event>(mine.ID).Title, "mine");

  // Exactly 191 characters is still accepted, which pins the limit from the other side.
  HttpResponse fits = Send("POST", "/events", R"({"title":"fits","status":")" + std::string(191, 's') + "\"}",
                           As(organizer));
  EXPECT_EQ(fits.status, 200) << fits.body;
}

TEST_F(EventsTest, CreationThatCannotBeStoredAnswers500) {
  HttpResponse res;
  {
    // The refusal is limited to the request by the block around it. The caller is an
    // administrator, so no account or quota gate can be the reason for the failure.
    support::RefusedWrites refused("events", "INSERT");
    res = Send("POST", "/events", R"({"title":"a"})", As(admin));
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to create event"));
}

// ---- reading, changing, deleting ---------------------------------------------

TEST_F(EventsTest, ListFiltersAndSingleReads) {
  auto a = support::MakeEvent(organizer.ID, "a", "published");
  support::MakeEvent(organizer.ID, "b", "draft");
  auto c = support::MakeEvent(other.ID, "c", "published");
  c.Category = "Art";
  ASSERT_TRUE(support::Store().Save(c).ok());
  // A soft-deleted published event must be missing from the lists below and from the single read.
  auto deleted = support::MakeEvent(other.ID, "gone", "published");
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, deleted.ID).ok());

  auto titles = [&](const std::string& target) {
    HttpResponse res = Get(target, As(attendee));
    EXPECT_EQ(res.status, 200) << target;
    std::vector<std::string> out;
    auto doc = support::ParseJson(res.body);
    for (const auto& e : doc.GetArray()) out.push_back(e["title"].GetString());
    // The titles are sorted here, so these checks say nothing about the order in which the server
    // lists events.
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(titles("/events"), (V{"a", "b", "c"}));
  // An empty filter value counts as no filter; it does not search for events with an empty
  // category or status.
  EXPECT_EQ(titles("/events?category=&status="), (V{"a", "b", "c"}));
  EXPECT_EQ(titles("/events?status=published"), (V{"a", "c"}));
  // When a parameter is repeated the first value holds. Had the last one won, the draft "b" would
  // be listed instead of "a".
  EXPECT_EQ(titles("/events?status=published&category=Music&status=draft"), (V{"a"}));
  // A list without matches is an empty array, unlike the organizer's own list, which answers null
  // when there are no events.
  EXPECT_EQ(Get("/events?category=None", As(attendee)).body, "[]");

  EXPECT_EQ(Get("/events/" + std::to_string(a.ID), As(attendee)).body, models::ToJson(a));
  // A plus sign and leading zeros in the path still lead to the same event, while a trailing
  // letter, tried below, does not.
  EXPECT_EQ(Get("/events/+000" + std::to_string(a.ID), As(attendee)).body, models::ToJson(a));
  // A deleted event, an unknown number and text that is no number get one and the same answer.
  for (std::string id : {std::to_string(deleted.ID), std::string("999"), std::string("abc"), std::to_string(a.ID) + "x"}) {
    HttpResponse res = Get("/events/" + id, As(attendee));
    EXPECT_EQ(res.status, 404) << id;
    EXPECT_EQ(res.body, ErrorBody("Event not found")) << id;
  }
}

TEST_F(EventsTest, UpdateReplacesTheEditableFields) {
  auto mine = support::MakeEvent(organizer.ID, "mine", "published");
  auto stored = Stored<models::Event>(mine.ID);
  // The featuring fields are set through the store because a client's update cannot set them. The
  // update below sends is_featured as false and must leave both fields as they are.
  stored.IsFeatured = true;
  // Rounding to milliseconds lets this value compare equal with the one read back from the
  // database after the update.
  stored.FeaturedUntil = util::Time::Now().AddSeconds(3600).RoundToMillis();
  ASSERT_TRUE(support::Store().Save(stored).ok());
  const std::string target = "/events/" + std::to_string(mine.ID);

  HttpResponse res = Send("PUT", target, R"({"title":"renamed","user_id":1,"is_featured":false,"ID":5})", As(organizer));
  ASSERT_EQ(res.status, 200) << res.body;
  models::Event after = Stored<models::Event>(mine.ID);
  EXPECT_EQ(res.body, models::ToJson(after));
  EXPECT_EQ(after.Title, "renamed");
  EXPECT_EQ(after.Status, "");         // no default on update
  EXPECT_EQ(after.Description, "");    // left out, so emptied
  EXPECT_EQ(after.Category, "");
  EXPECT_EQ(after.UserID, organizer.ID);
  EXPECT_TRUE(after.IsFeatured);
  EXPECT_EQ(after.FeaturedUntil, stored.FeaturedUntil);
  EXPECT_EQ(after.CreatedAt, stored.CreatedAt);
  // Not strictly later, because the update may fall on the same stored instant as the save before
  // it.
  EXPECT_GE(after.UpdatedAt, stored.UpdatedAt);

  struct Case {
    std::string name, target, body;
    models::User caller;
    int status;
    std::string error;
  };
  // The order of the checks shows in the pairs: another organizer with a broken body gets 403, so
  // ownership is decided before the body error is reported, while the owner with the same body
  // gets 400.
  const std::vector<Case> cases = {
      {"another organizer", target, R"({"title":"x"})", other, 403, "Insufficient permissions"},
      {"another organizer, bad body", target, "{", other, 403, "Insufficient permissions"},
      {"bad body", target, "{", organizer, 400, "unexpected EOF"},
      {"missing", "/events/999", R"({"title":"x"})", admin, 404, "Event not found"},
      {"not a number", "/events/abc", R"({"title":"x"})", admin, 404, "Event not found"},
      {"attendee", target, R"({"title":"x"})", attendee, 403, "Insufficient permissions"},
  };
  for (const auto& c : cases) {
    HttpResponse r = Send("PUT", c.target, c.body, As(c.caller));
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, ErrorBody(c.error)) << c.name;
  }
  EXPECT_EQ(Stored<models::Event>(mine.ID).Title, "renamed");

  HttpResponse by_admin = Send("PUT", target, R"({"title":"by admin","status":"cancelled"})", As(admin));
  EXPECT_EQ(by_admin.status, 200);
  EXPECT_EQ(Stored<models::Event>(mine.ID).Status, "cancelled");
  // An administrator's edit does not take the event over; the organizer stays its owner.
  EXPECT_EQ(Stored<models::Event>(mine.ID).UserID, organizer.ID);
}

// An owner's edit writes the editable fields only: an administrator's
// featuring decision made at the same moment is never undone by it.
TEST_F(EventsTest, UpdateKeepsAConcurrentFeaturingDecision) {
  auto mine = support::MakeEvent(organizer.ID, "mine", "published");
  const std::string target = "/events/" + std::to_string(mine.ID);
  const auto admin_auth = As(admin);
  models::FeaturedEventRequest request;
  request.EventID = mine.ID;
  request.OrganizerID = organizer.ID;
  request.RequestedAt = util::Time::Now();
  // Approval goes through a featuring request, so one must be stored first. The same request is
  // approved again in each round, and each approval must answer 200.
  ASSERT_TRUE(support::Store().Create(request).ok());
  const std::string approve = "/api/admin/featured-requests/" + std::to_string(request.ID) + "/approve";
  const std::string removal = "/api/admin/featured-events/" + std::to_string(mine.ID);

  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    // Approval and removal alternate, so each race starts from the opposite state of the one it
    // should end in. An edit that wrote back the whole row it had read could restore the old
    // featuring, and the checks below would see it. Twenty rounds give forty races.
    for (bool approving : {true, false}) {
      SCOPED_TRACE(std::string(approving ? "approval" : "removal") + ", round " + std::to_string(round));
      // The title differs in each race, such as "edit 0a" and then "edit 0r", so finding it stored
      // proves that this race's edit was written.
      const std::string title = "edit " + std::to_string(round) + (approving ? "a" : "r");
      HttpResponse edited, decided;
      std::thread edit([&] { edited = Send("PUT", target, R"({"title":")" + title + R"(","status":"published"})", As(organizer)); });
      // The two requests run at once in either order. Each thread fills its own response, and both
      // are joined before the responses are read.
      std::thread decide([&] {
        decided = approving ? Send("PUT", approve, "{}", admin_auth) : Send("DELETE", removal, "", admin_auth);
      });
      edit.join();
      decide.join();
      ASSERT_EQ(edited.status, 200) << edited.body;
      ASSERT_EQ(decided.status, 200) << decided.body;

      const models::Event after = Stored<models::Event>(mine.ID);
      EXPECT_EQ(after.Title, title);
      // The approval sets the end of the featuring on the request, so the expected value is read
      // from there after the decision. After a removal the event must have none.
      auto approved = support::Store().FirstById<models::FeaturedEventRequest>(request.ID);
      ASSERT_TRUE(approved.ok());
      EXPECT_EQ(after.IsFeatured, approving);
      EXPECT_EQ(after.FeaturedUntil, approving ? approved->FeaturedUntil : std::nullopt);
    }
  }
}

// The edit from the models layer, in order on one event; "refused" makes
// every update of the events table fail inside the database.
TEST_F(EventsTest, EditOutcomes) {
  using Outcome = models::EventEditOutcome;
  const auto mine = support::MakeEvent(organizer.ID, "mine", "published");
  const std::string key = std::to_string(mine.ID);
  // Just the title is set; the other fields keep their defaults. A written edit therefore also
  // empties the status, which is checked below.
  auto titled = [](const std::string& title) {
    models::Event fields;
    fields.Title = title;
    return std::optional<models::Event>(fields);
  };
  struct Case {
    std::string name, key;
    std::optional<std::uint64_t> organizer;  // none: an administrator
    std::optional<models::Event> fields;      // none: they did not read
    bool refused;
    Outcome outcome;
    std::string title;  // stored afterwards
  };
  // The cases share one event and their order matters. Those that must not write come first and
  // expect "mine"; the owner's edit then stores "renamed", and the administrator's replaces that.
  // A foreign organizer gets NotOwner even without fields, so ownership is decided first.
  const std::vector<Case> cases = {
      {"no such event", "999", std::nullopt, titled("x"), false, Outcome::NotFound, "mine"},
      {"not a number", "abc", std::nullopt, titled("x"), false, Outcome::NotFound, "mine"},
      {"another organizer", key, other.ID, titled("x"), false, Outcome::NotOwner, "mine"},
      {"another organizer, fields refused", key, other.ID, std::nullopt, false, Outcome::NotOwner, "mine"},
      {"fields refused", key, organizer.ID, std::nullopt, false, Outcome::NotWritten, "mine"},
      {"failing write", key, organizer.ID, titled("x"), true, Outcome::Failed, "mine"},
      {"owner", key, organizer.ID, titled("renamed"), false, Outcome::Written, "renamed"},
      {"administrator", key, std::nullopt, titled("by admin"), false, Outcome::Written, "by admin"},
  };
  models::Store store = support::Store();
  for (const Case& c : cases) {
    models::Event edited;
    Outcome outcome;
    {
      // The optional sets up the refusal just for the case that asks for it, and the block ends it
      // before the next case needs a working update.
      std::optional<support::RefusedWrites> refused;
      if (c.refused) refused.emplace("events", "UPDATE");
      outcome = models::EditEvent(store, c.key, c.organizer, c.fields, edited);
    }
    EXPECT_EQ(outcome, c.outcome) << c.name;
    const models::Event stored = Stored<models::Event>(mine.ID);
    EXPECT_EQ(stored.Title, c.title) << c.name;
    // The edited event is compared just after a successful write, where it must match the stored
    // row in full.
    if (outcome != Outcome::Written) continue;
    EXPECT_EQ(models::ToJson(edited), models::ToJson(stored)) << c.name;
    EXPECT_EQ(stored.Status, "") << c.name;  // every editable field replaced
    EXPECT_EQ(stored.UserID, organizer.ID) << c.name;
  }
}

TEST_F(EventsTest, UpdateThatCannotBeSavedAnswers500) {
  auto mine = support::MakeEvent(organizer.ID, "mine");
  HttpResponse res;
  {
    support::RefusedWrites refused("events", "UPDATE");
    res = Send("PUT", "/events/" + std::to_string(mine.ID), R"({"title":"x"})", As(organizer));
  }
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to update event"));
  // The failed save leaves the row as it was, not half changed.
  EXPECT_EQ(Stored<models::Event>(mine.ID).Title, "mine");
}

TEST_F(EventsTest, DeleteIsSoftAndQuietAboutMissingEvents) {
  auto e = support::MakeEvent(organizer.ID, "e");
  models::EventRegistration r;
  r.UserID = attendee.ID;
  r.EventID = e.ID;
  ASSERT_TRUE(support::Store().Create(r).ok());
  const std::string target = "/events/" + std::to_string(e.ID);
  const std::string done = support::MessageBody("Event deleted successfully");

  // Owning the event is not enough: its own organizer is refused, and the deletions below are made
  // by an administrator.
  EXPECT_EQ(Send("DELETE", target, "", As(organizer)).status, 403);
  // The second round deletes an event that is already gone and must get the same answer, so a
  // repeated request does no harm.
  for (int round = 0; round < 2; ++round) {
    HttpResponse res = Send("DELETE", target, "", As(admin));
    EXPECT_EQ(res.status, 200) << round;
    EXPECT_EQ(res.body, done) << round;
  }
  // A number that never belonged to an event is also answered as done, but text that is no number
  // gets 404.
  EXPECT_EQ(Send("DELETE", "/events/424242", "", As(admin)).body, done);
  HttpResponse letters = Send("DELETE", "/events/abc", "", As(admin));
  EXPECT_EQ(letters.status, 404);
  EXPECT_EQ(letters.body, ErrorBody("Event not found"));

  EXPECT_EQ(Get(target, As(admin)).status, 404);
  EXPECT_EQ(support::Store().Count<models::EventRegistration>().value(), 1);  // untouched
}

// ---- the dashboard -----------------------------------------------------------

TEST_F(EventsTest, DashboardCountsEveryLiveEventOfEveryOwner) {
  auto guest = support::MakeUser("g@x.io", "guest");
  // The guest is given a permission for the dashboard page before asking for it.
  models::GuestPermission page;
  page.UserID = guest.ID;
  page.Page = "dashboard";
  ASSERT_TRUE(support::Store().Create(page).ok());

  // With no events the attendee total is 0, not null, although there are no rows to add up.
  EXPECT_EQ(Get("/dashboard", As(guest)).body,
            R"({"cancelled_events":0,"draft_events":0,"published_events":0,"total_attendees":0,"total_events":0})");

  struct Seed {
    std::uint64_t owner;
    std::string status;
    std::int64_t attendees;
  };
  // The statuses with a capital letter or a trailing space test that matching is exact: those two
  // events count in the total but not as published.
  for (const auto& s : std::vector<Seed>{{organizer.ID, "published", 10}, {other.ID, "published", 5},
                                          {other.ID, "draft", -3}, {admin.ID, "cancelled", 100},
                                          {admin.ID, "Published", 1}, {admin.ID, "published ", 1},
                                          {admin.ID, "", 0}}) {
    auto e = support::MakeEvent(s.owner, "e", "draft");
    e.Status = s.status;  // saved as given, empty included
    e.Attendees = s.attendees;
    ASSERT_TRUE(support::Store().Save(e).ok());
  }
  // This event is deleted softly, so its row must not raise the published count or the total.
  auto deleted = support::MakeEvent(admin.ID, "deleted", "published");
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, deleted.ID).ok());

  // The attendees add up as 10 + 5 - 3 + 100 + 1 + 1 + 0 = 114, the negative number included.
  // Seven live events are counted, but the three named statuses cover just four of them.
  const std::string expected =
      R"({"cancelled_events":1,"draft_events":1,"published_events":2,"total_attendees":114,"total_events":7})";
  // The figures are the same for each of the four roles; an organizer does not get totals of their
  // own events alone.
  for (const auto& caller : {guest, attendee, organizer, admin}) {
    HttpResponse res = Get("/dashboard", As(caller));
    EXPECT_EQ(res.status, 200) << caller.Role;
    EXPECT_EQ(res.body, expected) << caller.Role;
  }

  // The table stays hidden until the test ends, so checks that need events must come before this
  // line.
  support::HiddenTable hidden("events");
  HttpResponse outage = Get("/dashboard", As(admin));
  EXPECT_EQ(outage.status, 500);
  EXPECT_TRUE(support::ParseJson(outage.body).HasMember("error"));
}

// ---- an organizer's own events -------------------------------------------------

TEST_F(EventsTest, OrganizerEventsCarryTheirRegistrations) {
  EXPECT_EQ(Get("/api/organizer/events", As(organizer)).body, "null");
  EXPECT_EQ(Get("/api/organizer/events", As(attendee)).status, 403);

  auto first = support::MakeEvent(organizer.ID, "first", "published");
  auto second = support::MakeEvent(organizer.ID, "second", "draft");
  support::MakeEvent(other.ID, "not mine");
  // The registration is returned after it is stored, so that its ID and creation time can be used
  // in the expected answer.
  auto register_user = [&](const models::User& u, std::uint64_t event, const std::string& status) {
    models::EventRegistration r;
    r.UserID = u.ID;
    r.EventID = event;
    r.Status = status;
    EXPECT_TRUE(support::Store().Create(r).ok());
    return r;
  };
  auto r1 = register_user(attendee, first.ID, "approved");
  auto r2 = register_user(other, first.ID, "rejected");
  auto cancelled = register_user(admin, first.ID, "pending");
  // A deleted registration must not show up under the event, although its event and user still
  // exist.
  ASSERT_TRUE(support::Store().Delete<models::EventRegistration>({}, cancelled.ID).ok());

  auto reg = [](const models::EventRegistration& r, const models::User& u) {
    return json::Object()
        .Set("id", r.ID)
        .Set("joined_at", r.CreatedAt)
        .Set("status", r.Status)
        .Set("user_email", u.Email)
        .Set("user_id", u.ID)
        .Set("user_name", u.Name)
        .Render();
  };
  // The expected text is joined by hand, without JSON escaping and with an empty location. Events
  // used with it need plain titles and descriptions and no location.
  auto event = [](const models::Event& e, const std::string& registrations) {
    return R"({"id":)" + std::to_string(e.ID) + R"(,"title":")" + e.Title + R"(","description":")" + e.Description +
           R"(","date":")" + e.Date + R"(","location":"","status":")" + e.Status + R"(","registrations":[)" +
           registrations + "]}";
  };
  HttpResponse res = Get("/api/organizer/events", As(organizer));
  EXPECT_EQ(res.status, 200);
  // The answer is compared as a whole, so order counts: events and registrations come in the order
  // they were made. The event without registrations carries an empty array, and the other
  // organizer's event is left out.
  EXPECT_EQ(res.body, "[" + event(first, reg(r1, attendee) + "," + reg(r2, other)) + "," + event(second, "") + "]");
}

}  // namespace
