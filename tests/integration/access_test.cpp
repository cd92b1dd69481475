// Who gets through: the authentication step, the role checks, and the guest
// page permissions that administrators grant and revoke.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "config/database.h"
#include "json/writer.h"
#include "middleware/auth.h"
#include "middleware/roles.h"
#include "middleware/token.h"
#include "models/guest_permission_queries.h"
#include "models/json_form.h"
#include "support/answers.h"
#include "support/test_app.h"
#include "util/base64url.h"
#include "util/crypto.h"
#include "web/engine.h"
#include "web/server.h"

namespace {

using support::ErrorBody;

using support::Bearer;
using support::Get;
using support::HiddenTable;
using support::Headers;
using support::HttpResponse;
using support::Send;

// A token for the user signed with the given algorithm and secret, valid for
// the next hour.
std::string SignedToken(const models::User& user, const std::string& alg, const std::string& secret) {
  // The claims are filled by hand rather than through middleware::GenerateToken, so that the
  // caller can pick an algorithm and a secret that the application would not use itself.
  middleware::Claims claims;
  claims.UserID = user.ID;
  claims.Email = user.Email;
  claims.Role = user.Role;
  claims.IssuedAt = util::Time::Now();
  claims.ExpiresAt = util::Time::Now().AddSeconds(3600);
  // The signed text is header and payload, each base64url-encoded, joined by a dot. The
  // algorithm's name goes into the header as given, so header and signature agree even when the
  // secret is a wrong one.
  std::string input = util::Base64UrlEncode(R"({"alg":")" + alg + R"(","typ":"JWT"})") + "." +
                      util::Base64UrlEncode(middleware::EncodeClaims(claims));
  // If util::Hmac gives no signature for `alg`, the token still keeps its last dot and ends in an
  // empty signature segment.
  std::optional<std::string> signature = util::Hmac(alg, secret, input);
  return input + "." + (signature ? util::Base64UrlEncode(*signature) : "");
}

// A failed creation is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros
// return without a value and so fit only void functions. The test therefore goes on with the user
// it got.
models::User UserWithRole(const std::string& email, const std::string& role) {
  models::User user = support::MakeUser(email, role);
  EXPECT_NE(user.ID, 0u);
  return user;
}

// Writes the row straight through the store, without the admin route and its checks. A failing
// ASSERT here leaves only this helper; the calling test continues, though it is marked failed.
void Grant(std::uint64_t user_id, const std::string& page) {
  models::GuestPermission p;
  p.UserID = user_id;
  p.Page = page;
  ASSERT_TRUE(support::Store().Create(p).ok());
}

// The pages of the user's live rows, in the order read.
std::vector<std::string> LivePages(std::uint64_t user_id) {
  // A failed read is recorded as a test failure and then yields an empty list, so a caller that
  // expects no pages still fails through the EXPECT below.
  auto rows = support::Store().Find<models::GuestPermission>(models::Query().Where("user_id = ?", {user_id}));
  EXPECT_TRUE(rows.ok());
  std::vector<std::string> pages;
  if (rows.ok())
    for (const auto& r : *rows) pages.push_back(r.Page);
  return pages;
}

// Rows of the user marked deleted (the store never shows them).
std::int64_t DeletedRows(std::uint64_t user_id) {
  // Plain SQL on a leased connection is needed because the store leaves deleted rows out of its
  // answers. Each failure returns -1, which cannot be mistaken for a real count, zero included.
  auto lease = config::DB->Acquire();
  EXPECT_TRUE(lease.ok());
  if (!lease.ok()) return -1;
  std::vector<db::Value> args{user_id};
  auto rows = (*lease)->Query("SELECT COUNT(*) FROM guest_permissions WHERE user_id = ? AND deleted_at IS NOT NULL",
                              args);
  EXPECT_TRUE(rows.ok());
  if (!rows.ok() || rows->rows.empty()) return -1;
  const db::Value& v = rows->rows[0][0];
  // The count is accepted as a signed or an unsigned value, whichever the database layer delivers;
  // a value of another type ends in the -1 below.
  if (auto n = v.As<std::int64_t>()) return *n;
  if (auto n = v.As<std::uint64_t>()) return static_cast<std::int64_t>(*n);
  return -1;
}

// Empties the tables before each test. Several tests write user ids into paths and expected bodies
// ("id":1, /users/2/role), so they rely on ids starting again at 1 and on users being created in a
// fixed order.
class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override { support::ClearTables(); }
};

// ---- the authentication step -------------------------------------------------

TEST_F(AccessTest, AuthenticationStepRefusals) {
  // This has to be the first user created, because the body expected for the admitted cases
  // contains "id":1.
  models::User user = UserWithRole("ann@x.io", "attendee");
  const std::string secret = middleware::TokenSecret();
  ASSERT_FALSE(secret.empty()) << "JWT_SECRET must be set for this test";
  const std::string valid = support::TokenFor(user);
  const util::Time now = util::Time::Now();
  // Makes a token through the application's own generator but with a chosen issue time, which is
  // how the expiry cases below get their age without waiting.
  auto issued_at = [&](util::Time t) {
    auto token = middleware::GenerateToken(user.ID, user.Email, user.Role, t);
    EXPECT_TRUE(token.ok());
    return token.ok() ? *token : "";
  };
  // A token lives 86400 seconds from its issue. Issued 86401 seconds ago, it ran out one second
  // ago; issued 86400 seconds ago, it runs out exactly at `now`. Both must be refused, so the
  // expiry second itself no longer counts as valid.
  const std::string expired_a_second_ago = issued_at(now.AddSeconds(-86401));
  const std::string expiring_this_second = issued_at(now.AddSeconds(-86400));
  // Cuts out what lies between the first and the last dot. For "h.p.s" the dots are at 1 and 3, so
  // the segment starts at 2 and is 3 - 1 - 1 = 1 character long: "p".
  const std::string payload_segment = valid.substr(valid.find('.') + 1, valid.rfind('.') - valid.find('.') - 1);
  // The final dot stays, so the token still has three segments, the last one empty. It is then
  // refused for its "none" algorithm or missing signature and not for lacking a part.
  const std::string unsigned_token = util::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + payload_segment + ".";

  const std::string required = "Authorization header required";
  const std::string format = "Invalid authorization format";
  const std::string invalid = "Invalid or expired token";
  struct Case {
    std::string name;
    Headers headers;
    int status;
    std::string error;  // "" when admitted
  };
  // The three messages mark three stages: no usable header, a header that does not start with
  // exactly "Bearer" and one blank, and a token that fails verification. With two blanks the
  // scheme is accepted and the second blank becomes part of the token, hence `invalid` rather than
  // `format`. Of two Authorization headers the first alone decides, for good or ill.
  const std::vector<Case> cases = {
      {"no header", {}, 401, required},
      {"empty header", {{"Authorization", ""}}, 401, required},
      {"lower-case scheme", {{"Authorization", "bearer " + valid}}, 401, format},
      {"other scheme", {{"Authorization", "Basic " + valid}}, 401, format},
      {"scheme alone", {{"Authorization", "Bearer"}}, 401, format},
      {"tab after scheme", {{"Authorization", "Bearer\t" + valid}}, 401, format},
      {"token alone", {{"Authorization", valid}}, 401, format},
      {"two blanks", {{"Authorization", "Bearer  " + valid}}, 401, invalid},
      // Trailing blanks are not part of a header value, so this is "Bearer" alone.
      {"scheme and blank", {{"Authorization", "Bearer "}}, 401, format},
      {"garbage token", {{"Authorization", "Bearer x.y.z"}}, 401, invalid},
      {"another secret", Bearer(SignedToken(user, "HS256", secret + "-other")), 401, invalid},
      {"expired a second ago", Bearer(expired_a_second_ago), 401, invalid},
      {"expires this second", Bearer(expiring_this_second), 401, invalid},
      {"padded signature", Bearer(valid + "="), 401, invalid},
      {"unsigned", Bearer(unsigned_token), 401, invalid},
      {"first header bad", {{"Authorization", "Token x"}, {"Authorization", "Bearer " + valid}}, 401, format},
      {"valid", Bearer(valid), 200, ""},
      {"HS384", Bearer(SignedToken(user, "HS384", secret)), 200, ""},
      {"HS512", Bearer(SignedToken(user, "HS512", secret)), 200, ""},
      {"first header good", {{"Authorization", "Bearer " + valid}, {"Authorization", "Token x"}}, 200, ""},
  };
  for (const auto& c : cases) {
    HttpResponse res = Get("/auth/me", c.headers);
    EXPECT_EQ(res.status, c.status) << c.name;
    // Bodies are compared as whole strings, so the order of the keys is fixed too. An attendee's
    // answer has no "allowed_pages"; that key is expected for guests in the tests further down.
    const std::string expected = c.error.empty()
                                     ? R"({"email":"ann@x.io","id":1,"name":"User ann@x.io","role":"attendee"})"
                                     : ErrorBody(c.error);
    EXPECT_EQ(res.body, expected) << c.name;
  }
}

// ---- role checks on the application's routes --------------------------------

TEST_F(AccessTest, OnlyAdministratorsReachTheUsersRoutes) {
  // The order matters: braces are evaluated from left to right, so the ids run from 1 to 5, and
  // the routes below name the attendee as 3 and the guest as 4. The last caller, "Admin", shows
  // that role names are compared with case.
  std::vector<models::User> callers = {
      UserWithRole("admin@x.io", "admin"),   UserWithRole("org@x.io", "organizer"),
      UserWithRole("att@x.io", "attendee"),  UserWithRole("guest@x.io", "guest"),
      UserWithRole("cap@x.io", "Admin"),
  };
  for (const char* page : {"dashboard", "events", "users"}) Grant(callers[3].ID, page);  // pages do not help

  struct Route {
    std::string method, target, body;
  };
  // The two writing routes repeat what is already so: user 3 is an attendee and user 4 has these
  // three pages. The administrator's successful calls thus leave the callers as they were for the
  // requests that follow.
  const std::vector<Route> routes = {
      {"GET", "/users", ""},
      {"PUT", "/users/3/role", R"({"role":"attendee"})"},
      {"GET", "/users/4/guest-permissions", ""},
      {"POST", "/users/4/guest-permissions", R"({"pages":["dashboard","events","users"]})"},
      {"GET", "/auth/me", ""},
  };
  for (const auto& route : routes) {
    // /auth/me is the counterpart: it needs a valid token but no particular role, so a 200 there
    // shows that the 403s come from the role check and not from the token.
    const bool admin_only = route.target.starts_with("/users");
    for (const auto& caller : callers) {
      HttpResponse res = Send(route.method, route.target, route.body, Bearer(support::TokenFor(caller)));
      const bool admitted = !admin_only || caller.Role == "admin";
      EXPECT_EQ(res.status, admitted ? 200 : 403) << caller.Role << " " << route.method << " " << route.target;
      if (!admitted) EXPECT_EQ(res.body, ErrorBody("Insufficient permissions")) << caller.Role << " " << route.target;
    }
    // Without a token the authentication step answers first, so the result is 401 even on routes
    // where the role check would give 403.
    HttpResponse anonymous = Send(route.method, route.target, route.body);
    EXPECT_EQ(anonymous.status, 401) << route.target;
    EXPECT_EQ(anonymous.body, ErrorBody("Authorization header required")) << route.target;
  }
}

// ---- the guest variant, on an engine of the test's own ------------------------

class GuestPageTest : public AccessTest {
 protected:
  // Runs once for the suite, so its tests share one engine, one server and one port, while the
  // tables are still cleared before each test. The routes are registered before the server starts.
  static void SetUpTestSuite() {
    support::Port();  // the database handle the checks read through
    engine_ = new web::Engine();
    // "guest" is left out of the list on purpose for these checks: a guest can then pass only
    // through a page row.
    const std::vector<std::string> roles = {"admin", "organizer", "attendee"};
    auto passed = [](web::Context& c) { c.Message(200, "passed"); };
    // Handlers run in the order listed. The role check needs the identity that the authentication
    // step leaves behind, so it has to come second.
    engine_->GET("/dashboard", {middleware::AuthMiddleware(),
                                middleware::RequireRoleOrGuestWithPage(roles, "dashboard"), passed});
    engine_->GET("/events", {middleware::AuthMiddleware(), middleware::RequireRoleOrGuestWithPage(roles, "events"),
                             passed});
    // These two routes leave the authentication step out, so that the checks meet a request that
    // carries no identity.
    engine_->GET("/no-auth/role", {middleware::RequireRole({"admin"}), passed});
    engine_->GET("/no-auth/page", {middleware::RequireRoleOrGuestWithPage(roles, "events"), passed});
    server_ = new web::Server(*engine_, 1, 2, 0);
    // Port 0 lets the system pick a free port, so the suite cannot collide with another listener;
    // the number picked is kept for the requests.
    port_ = server_->Listen("127.0.0.1", 0);
    server_->Start();
  }

  // The statuses of /dashboard and /events for the token.
  static std::pair<int, int> Reach(const std::string& token) {
    return {support::Request(port_, "GET", "/dashboard", "", Bearer(token)).status,
            support::Request(port_, "GET", "/events", "", Bearer(token)).status};
  }

  static inline web::Engine* engine_;
  static inline web::Server* server_;
  static inline unsigned short port_;
};

TEST_F(GuestPageTest, RolesAndPages) {
  auto guest_dashboard = UserWithRole("gd@x.io", "guest");
  Grant(guest_dashboard.ID, "dashboard");
  // No route here asks for "reports". The row shows that a guest may hold further pages without
  // gaining /events.
  Grant(guest_dashboard.ID, "reports");
  // The rows are created with "events" first, so a check that looked only at a guest's first row
  // would refuse /dashboard.
  auto guest_both = UserWithRole("gb@x.io", "guest");
  Grant(guest_both.ID, "events");
  Grant(guest_both.ID, "dashboard");
  auto guest_revoked = UserWithRole("gr@x.io", "guest");
  Grant(guest_revoked.ID, "events");
  ASSERT_TRUE(support::Store().Delete<models::GuestPermission>(models::Query().Where("user_id = ?", {guest_revoked.ID})).ok());
  // Holds a row for "events" only and must still reach /dashboard: for a listed role, page rows
  // neither add nor take away anything.
  auto attendee_with_rows = UserWithRole("ar@x.io", "attendee");
  Grant(attendee_with_rows.ID, "events");

  struct Case {
    models::User user;
    int dashboard, events;
  };
  // The users in this list are created while it is built, before the first request is sent.
  // "Attendee" with a capital is not the listed "attendee" and gets no access.
  const std::vector<Case> cases = {
      {UserWithRole("admin@x.io", "admin"), 200, 200},
      {UserWithRole("org@x.io", "organizer"), 200, 200},
      {UserWithRole("att@x.io", "attendee"), 200, 200},  // no rows needed
      {attendee_with_rows, 200, 200},
      {guest_dashboard, 200, 403},
      {guest_both, 200, 200},
      {UserWithRole("g0@x.io", "guest"), 403, 403},
      {guest_revoked, 403, 403},
      {UserWithRole("cap@x.io", "Attendee"), 403, 403},
      {UserWithRole("cg@x.io", "Guest"), 403, 403},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Reach(support::TokenFor(c.user)), std::make_pair(c.dashboard, c.events)) << c.user.Email;
  }
  // A guest without the page gets the same words as a caller with the wrong role, so the answer
  // does not reveal that a page grant is what is lacking.
  auto refused = support::Request(port_, "GET", "/events", "", Bearer(support::TokenFor(guest_dashboard)));
  EXPECT_EQ(refused.body, ErrorBody("Insufficient permissions"));
}

TEST_F(GuestPageTest, ListedRolesPassWithoutTheDatabaseAndAFailedLookupRefusesTheGuest) {
  auto attendee = UserWithRole("att@x.io", "attendee");
  auto guest = UserWithRole("guest@x.io", "guest");
  Grant(guest.ID, "events");
  Grant(guest.ID, "dashboard");
  // Proves first that the guest gets through with both rows, so that the 403s below can only come
  // from the hidden table.
  ASSERT_EQ(Reach(support::TokenFor(guest)), std::make_pair(200, 200));

  HiddenTable hidden("guest_permissions");
  // Still admitted with the table out of reach, which shows that a listed role is settled from the
  // token before page rows are looked up.
  EXPECT_EQ(Reach(support::TokenFor(attendee)), std::make_pair(200, 200));
  // A lookup that fails counts as a refusal: the guest gets 403, not 500, and above all is not let
  // in.
  EXPECT_EQ(Reach(support::TokenFor(guest)), std::make_pair(403, 403));
}

TEST_F(GuestPageTest, ChecksWithoutAnIdentityAnswerNotAuthenticated) {
  // The answer is 401 with a text of its own, different from the authentication step's
  // "Authorization header required", which tells the two sources apart.
  for (const char* target : {"/no-auth/role", "/no-auth/page"}) {
    auto res = support::Request(port_, "GET", target);
    EXPECT_EQ(res.status, 401) << target;
    EXPECT_EQ(res.body, ErrorBody("Not authenticated")) << target;
  }
}

TEST_F(GuestPageTest, GrantsAndRevocationsApplyToTheNextRequest) {
  auto admin = UserWithRole("admin@x.io", "admin");
  auto guest = UserWithRole("guest@x.io", "guest");
  const std::string guest_token = support::TokenFor(guest);
  const auto admin_auth = Bearer(support::TokenFor(admin));
  // Grants go to the application's server through Send(), while Reach() asks the suite's own
  // server. The two meet only in the database, so a change shows up at once only if the check
  // reads the rows on each request.
  const std::string target = "/users/" + std::to_string(guest.ID) + "/guest-permissions";

  struct Step {
    std::string pages_body;
    std::pair<int, int> reach;  // dashboard, events
  };
  // Each step replaces the whole set instead of adding to it: after ["events"], sending
  // ["dashboard","reports"] opens /dashboard and closes /events, hence {200, 403}.
  const std::vector<Step> steps = {
      {R"({"pages":["events"]})", {403, 200}},
      {R"({"pages":["dashboard","reports"]})", {200, 403}},
      {R"({"pages":["events","dashboard"]})", {200, 200}},
      {R"({"pages":[]})", {403, 403}},
  };
  EXPECT_EQ(Reach(guest_token), std::make_pair(403, 403));
  // The guest's token stays the same throughout, so the changing results come from the rows and
  // not from the claims.
  for (const auto& step : steps) {
    ASSERT_EQ(Send("POST", target, step.pages_body, admin_auth).status, 200) << step.pages_body;
    EXPECT_EQ(Reach(guest_token), step.reach) << step.pages_body;
  }
}

TEST_F(GuestPageTest, ARoleChangeReachesTheChecksOnlyWithANewToken) {
  auto admin = UserWithRole("admin@x.io", "admin");
  auto user = UserWithRole("att@x.io", "attendee");
  const std::string old_token = support::TokenFor(user);
  // The path names user 2, which is the attendee because the administrator was created first.
  ASSERT_EQ(Send("PUT", "/users/2/role", R"({"role":"guest"})", Bearer(support::TokenFor(admin))).status, 200);

  // /auth/me already reports the new role for the old token, so it takes the role from the user's
  // row and not from the claims.
  EXPECT_EQ(Get("/auth/me", Bearer(old_token)).body,
            R"({"allowed_pages":[],"email":"att@x.io","id":2,"name":"User att@x.io","role":"guest"})");
  EXPECT_EQ(Reach(old_token), std::make_pair(200, 200));  // still "attendee" in the token
  // Changes only the local copy, so that the next token carries the new role; the database row was
  // changed by the request above. With no page rows, the new guest is then refused on both routes.
  user.Role = "guest";
  EXPECT_EQ(Reach(support::TokenFor(user)), std::make_pair(403, 403));
}

// ---- reading and replacing a user's pages -------------------------------------

class GuestPermissionsTest : public AccessTest {
 protected:
  // The base class must go first, since it clears the tables that the two users are then written
  // to. Administrator before guest gives the guest id 2, which expected bodies and the "2x" path
  // depend on.
  void SetUp() override {
    AccessTest::SetUp();
    admin_ = UserWithRole("admin@x.io", "admin");
    guest_ = UserWithRole("guest@x.io", "guest");
    auth_ = Bearer(support::TokenFor(admin_));
    target_ = "/users/" + std::to_string(guest_.ID) + "/guest-permissions";
  }
  HttpResponse Set(const std::string& body) { return Send("POST", target_, body, auth_); }

  models::User admin_, guest_;
  Headers auth_;
  std::string target_;
};

TEST_F(GuestPermissionsTest, SetReplacesThePagesAndAnswersThemAsSent) {
  ASSERT_EQ(Set(R"({"pages":["dashboard"]})").status, 200);

  // The list is stored as sent: the duplicate and the empty name are kept, in order, and the
  // unknown key "extra" is ignored.
  HttpResponse res = Set(R"({"pages":["events","events",""],"extra":1})");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"message":"Permissions updated","pages":["events","events",""]})");
  EXPECT_EQ(LivePages(guest_.ID), (std::vector<std::string>{"events", "events", ""}));
  EXPECT_EQ(DeletedRows(guest_.ID), 1);  // the old row is kept, marked deleted
  EXPECT_EQ(Get("/auth/me", Bearer(support::TokenFor(guest_))).body,
            R"({"allowed_pages":["events","events",""],"email":"guest@x.io","id":2,"name":"User guest@x.io","role":"guest"})");

  // An empty list is a valid request that clears the pages, unlike a missing or null one, which is
  // refused as not given.
  HttpResponse cleared = Set(R"({"pages":[]})");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, R"({"message":"Permissions updated","pages":[]})");
  EXPECT_TRUE(LivePages(guest_.ID).empty());
  // One row from the first replacement plus the three just replaced: 1 + 3 = 4. Earlier deleted
  // rows stay in the table.
  EXPECT_EQ(DeletedRows(guest_.ID), 4);
  EXPECT_EQ(Get(target_, auth_).body, "[]");
}

TEST_F(GuestPermissionsTest, SetRefusalsChangeNothing) {
  ASSERT_EQ(Set(R"({"pages":["dashboard"]})").status, 200);
  const std::string required =
      "Key: 'SetGuestPermissionsInput.Pages' Error:Field validation for 'Pages' failed on the 'required' tag";
  struct Case {
    std::string target, body;
    int status;
    std::string error;  // "" when only the status is fixed (parser texts)
  };
  // The order of the checks shows in the cases for user 99: "{}" would be a 400 for a known user
  // but gives 404 here. "2x" must not be read as 2, which is the guest's real id.
  const std::vector<Case> cases = {
      {target_, "{}", 400, required},
      {target_, R"({"pages":null})", 400, required},
      {target_, "", 400, "EOF"},
      {target_, R"({"pages":"events"})", 400, ""},
      {target_, R"({"pages":[1]})", 400, ""},
      {"/users/99/guest-permissions", "{}", 404, "User not found"},  // the user is looked up first
      {"/users/99/guest-permissions", R"({"pages":["events"]})", 404, "User not found"},
      {"/users/2x/guest-permissions", R"({"pages":["events"]})", 404, "User not found"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", c.target, c.body, auth_);
    EXPECT_EQ(res.status, c.status) << c.target << " " << c.body;
    if (!c.error.empty()) EXPECT_EQ(res.body, ErrorBody(c.error)) << c.target << " " << c.body;
  }
  // Checked once after all the refusals: neither a new live row nor a deleted mark on the old one
  // may remain from any of them.
  EXPECT_EQ(LivePages(guest_.ID), std::vector<std::string>{"dashboard"});
  EXPECT_EQ(DeletedRows(guest_.ID), 0);
}

TEST_F(GuestPermissionsTest, AFailingInsertKeepsTheOldPages) {
  ASSERT_EQ(Set(R"({"pages":["dashboard"]})").status, 200);
  HttpResponse res;
  {
    // Only the row with the page "boom" is refused. It stands between two acceptable pages, so a
    // replacement that was not undone as a whole would leave traces. The refusal ends with this
    // block, before the state is read.
    support::RefusedWrites refused("guest_permissions", "INSERT", "NEW.page = 'boom'");
    res = Set(R"({"pages":["events","boom","reports"]})");
  }

  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to update permissions"));
  EXPECT_EQ(LivePages(guest_.ID), std::vector<std::string>{"dashboard"});
  // Zero deleted rows shows that marking the old page deleted was undone together with the
  // inserts.
  EXPECT_EQ(DeletedRows(guest_.ID), 0);
}

TEST_F(GuestPermissionsTest, ReplaceOutcomes) {
  using Pages = std::optional<std::vector<std::string>>;
  // ReplaceGuestPages takes the id as text, as it would stand in a path, and so has to cope with
  // values such as "2x" itself.
  const std::string guest = std::to_string(guest_.ID);
  models::Store store = support::Store();
  ASSERT_EQ(models::ReplaceGuestPages(store, guest, Pages({"events", "events", ""})), models::PagesOutcome::Replaced);
  EXPECT_EQ(LivePages(guest_.ID), (std::vector<std::string>{"events", "events", ""}));

  struct Case {
    std::string name, user;
    Pages pages;
    bool hidden;  // the permissions table
    models::PagesOutcome outcome;
  };
  // An absent list stands for pages that were refused. For an unknown user the outcome is still
  // UserNotFound, and only for a known one NotWritten, so the user is looked up before the list is
  // considered.
  const std::vector<Case> cases = {
      {"no such user", "999", Pages({"reports"}), false, models::PagesOutcome::UserNotFound},
      {"no such user, pages refused", "2x", std::nullopt, false, models::PagesOutcome::UserNotFound},
      {"pages refused", guest, std::nullopt, false, models::PagesOutcome::NotWritten},
      {"failing writes", guest, Pages({"reports"}), true, models::PagesOutcome::Failed},
  };
  for (const Case& c : cases) {
    // Being optional and local to the loop body, the guard hides the table just for the case that
    // asks for it and is gone before the next case and the final read.
    std::optional<HiddenTable> hidden;
    if (c.hidden) hidden.emplace("guest_permissions");
    EXPECT_EQ(models::ReplaceGuestPages(store, c.user, c.pages), c.outcome) << c.name;
  }
  EXPECT_EQ(LivePages(guest_.ID), (std::vector<std::string>{"events", "events", ""}));
}

TEST_F(GuestPermissionsTest, GetListsTheRowsOfThatIdOnly) {
  ASSERT_EQ(Set(R"({"pages":["dashboard","events"]})").status, 200);
  // A row of another user, which must not appear in the guest's list; the size check of 2 below
  // would catch it.
  Grant(admin_.ID, "other-user-page");

  HttpResponse res = Get(target_, auth_);
  EXPECT_EQ(res.status, 200);
  // The rows carry ids and times that the test cannot know beforehand, so the expected body is
  // built from the same rows read through the store.
  auto rows = support::Store().Find<models::GuestPermission>(models::Query().Where("user_id = ?", {guest_.ID}));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(res.body, models::ToJson(*rows));

  // The comparison above would also hold if models::ToJson changed its format, so the keys, their
  // order and the null "DeletedAt" are checked separately on the parsed answer.
  rapidjson::Document doc;
  doc.Parse(res.body.c_str());
  // Has to stop the test on failure, because the lines below index into the array without further
  // checks.
  ASSERT_TRUE(doc.IsArray() && doc.Size() == 2) << res.body;
  std::vector<std::string> keys;
  for (const auto& m : doc[0].GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"ID", "CreatedAt", "UpdatedAt", "DeletedAt", "user_id", "page"}));
  EXPECT_TRUE(doc[0]["DeletedAt"].IsNull());
  EXPECT_STREQ(doc[1]["page"].GetString(), "events");

  // Reading does not look the user up as setting does: an unknown or non-numeric id gives 200 with
  // an empty array, where the POST route answers 404.
  for (const char* unknown : {"/users/99/guest-permissions", "/users/abc/guest-permissions"}) {
    HttpResponse none = Get(unknown, auth_);
    EXPECT_EQ(none.status, 200) << unknown;
    EXPECT_EQ(none.body, "[]") << unknown;
  }
}

TEST_F(GuestPermissionsTest, AFailingReadIsReported) {
  // Stays in scope during the request. The administrator's reading route reports the failed read
  // as 500, whereas the page check for guests turns the same failure into a 403.
  HiddenTable hidden("guest_permissions");
  HttpResponse res = Get(target_, auth_);
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to fetch permissions"));
}

}  // namespace
