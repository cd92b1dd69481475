// Accounts through real HTTP: sign-up, sign-in, the caller's own profile and
// password, and the administrators' user list and role change.
#include <crypt.h>
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "json/writer.h"
#include "middleware/token.h"
#include "models/json_form.h"
#include "models/user_queries.h"
#include "support/answers.h"
#include "support/test_app.h"

namespace {

using support::ErrorBody;

using support::Bearer;
using support::Get;
using support::HiddenTable;
using support::HttpResponse;
using support::Send;

// Sends account requests over HTTP, compares the status and the exact body, and in many tests
// reads the stored user back to see what the request changed or left alone. Register, Login and
// SignIn are the usual way in, and a token from SignIn or support::TokenFor becomes the Bearer
// header of later calls. Tables are cleared before each test, and literal ids such as the one in
// /users/2/role depend on the order in which a test creates its users. Failures inside the
// database are provoked by guard objects that refuse writes or hide a table while they live. One
// test calls the account functions of the models layer directly and compares outcomes in place of
// statuses.
std::string Summary(std::uint64_t id, const std::string& name, const std::string& email, const std::string& role) {
  return json::Object().Set("email", email).Set("id", id).Set("name", name).Set("role", role).Render();
}

// A role of nullopt leaves the key out of the body, while "" sends an empty string;
// RegisterRoleRules needs both forms, so the two must not be merged.
HttpResponse Register(const std::string& name, const std::string& email, const std::string& password,
                      std::optional<std::string> role = std::nullopt) {
  json::Object body;
  body.Set("name", name).Set("email", email).Set("password", password);
  if (role) body.Set("role", *role);
  return Send("POST", "/auth/register", body.Render());
}

// Hands back the raw response, so it suits sign-ins that are meant to fail; SignIn records a test
// failure for anything but 200.
HttpResponse Login(const std::string& email, const std::string& password) {
  return Send("POST", "/auth/login", json::Object().Set("email", email).Set("password", password).Render());
}

// The token of a successful sign-in ("" when it failed).
std::string SignIn(const std::string& email, const std::string& password) {
  HttpResponse res = Login(email, password);
  // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. A failed sign-in is recorded here and the caller carries on with "".
  EXPECT_EQ(res.status, 200) << res.body;
  rapidjson::Document doc;
  doc.Parse(res.body.c_str());
  // The order of the tests matters: rapidjson allows member lookups on objects only, and GetString
  // on strings only, so each condition protects the next one.
  if (!doc.IsObject() || !doc.HasMember("token") || !doc["token"].IsString()) return "";
  return doc["token"].GetString();
}

// For accounts that must exist. A missing row is recorded as a failure and a default User comes
// back, so the caller's comparisons still run; tests that expect no row query the store
// themselves.
models::User StoredUser(const std::string& email) {
  auto user = support::Store().First<models::User>(models::Query().Where("email = ?", {email}));
  EXPECT_TRUE(user.ok()) << email;
  return user.ok() ? *user : models::User{};
}

std::int64_t UserCount() {
  auto n = support::Store().Count<models::User>();
  EXPECT_TRUE(n.ok());
  // A failed count gives -1, which no expected count equals, so it cannot pass for an empty table.
  return n.ok() ? *n : -1;
}

// While it lives, every insert into or update of `users` whose e-mail is the
// given one fails inside the database.
class FailingUserWrites {
 public:
  // The e-mail is pasted between single quotes into both conditions, so it must not contain a
  // quote itself. NEW is the row as the statement would leave it, which is why one condition
  // serves inserts and updates alike.
  explicit FailingUserWrites(const std::string& email)
      : inserts_("users", "INSERT", "NEW.email = '" + email + "'"),
        updates_("users", "UPDATE", "NEW.email = '" + email + "'") {}

 private:
  // Both refusals end with this object, so the scope of a FailingUserWrites variable decides which
  // requests fail.
  support::RefusedWrites inserts_, updates_;
};

class AccountsTest : public ::testing::Test {
 protected:
  // Clearing before the test rather than after it means that rows left by an earlier test, even
  // one that stopped at an ASSERT, do not matter.
  void SetUp() override { support::ClearTables(); }
};

// ---- sign-up ---------------------------------------------------------------

TEST_F(AccountsTest, RegisterAnswersTheSummaryAndStoresABcryptHash) {
  HttpResponse res = Register("Ann <A&B>", "ann@x.io", "secret1");
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body,
            R"({"message":"Registration successful","user":{"email":"ann@x.io","id":1,"name":"Ann \u003cA\u0026B\u003e","role":"attendee"}})");
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");

  models::User stored = StoredUser("ann@x.io");
  EXPECT_EQ(stored.Name, "Ann <A&B>");
  EXPECT_EQ(stored.Role, "attendee");
  EXPECT_FALSE(stored.OrganizerStatus.has_value());
  // A bcrypt string has 7 characters for "$2a$10$", 22 for the salt and 31 for the digest, 60 in
  // all. ASSERT stops here because the crypt calls below need a well-formed hash as their setting.
  ASSERT_EQ(stored.Password.size(), 60u);
  EXPECT_TRUE(stored.Password.starts_with("$2a$10$")) << stored.Password;
  // crypt takes the scheme, cost and salt from the stored hash, so the right password reproduces
  // the whole string and another one does not.
  EXPECT_EQ(std::string(crypt("secret1", stored.Password.c_str())), stored.Password);
  EXPECT_NE(std::string(crypt("secret2", stored.Password.c_str())), stored.Password);

  // A second account with the same password gets its own salt.
  ASSERT_EQ(Register("Bob", "bob@x.io", "secret1").status, 201);
  // The first 29 characters are the 7-character prefix plus the 22-character salt. The prefix is
  // the same for both accounts, so a difference here means different salts.
  EXPECT_NE(StoredUser("bob@x.io").Password.substr(0, 29), stored.Password.substr(0, 29));
}

TEST_F(AccountsTest, RegisterRoleRules) {
  struct Case {
    std::optional<std::string> role;
    int status;
    std::string stored_role;  // "" when nothing may be stored
  };
  // A missing or empty role falls back to "attendee". Otherwise the match is exact: a capital
  // letter or a trailing space is enough for a 400, and "admin" cannot be chosen at sign-up.
  const std::vector<Case> cases = {
      {std::nullopt, 201, "attendee"}, {"", 201, "attendee"},      {"attendee", 201, "attendee"},
      {"organizer", 201, "organizer"}, {"Organizer", 400, ""},     {"ATTENDEE", 400, ""},
      {"admin", 400, ""},              {"guest", 400, ""},         {"organizer ", 400, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string email = "user" + std::to_string(++n) + "@x.io";
    HttpResponse res = Register("Someone", email, "secret1", c.role);
    std::string label = c.role ? "role '" + *c.role + "'" : "no role";
    EXPECT_EQ(res.status, c.status) << label << ": " << res.body;
    // Queried directly because the refused cases expect no row, which StoredUser would report as a
    // failure.
    auto stored = support::Store().First<models::User>(models::Query().Where("email = ?", {email}));
    if (c.status == 201) {
      ASSERT_TRUE(stored.ok()) << label;
      EXPECT_EQ(stored->Role, c.stored_role) << label;
      // This holds for "organizer" too: signing up as one leaves the status unset.
      EXPECT_FALSE(stored->OrganizerStatus.has_value()) << label;
      EXPECT_EQ(res.body, R"({"message":"Registration successful","user":)" +
                              Summary(stored->ID, "Someone", email, c.stored_role) + "}");
    } else {
      EXPECT_EQ(res.body, ErrorBody("Invalid role. Must be 'attendee' or 'organizer'")) << label;
      EXPECT_FALSE(stored.ok()) << label << " was stored";
    }
  }
}

TEST_F(AccountsTest, RegisterBodyErrors) {
  // Builds one line of the validator's message: line("Name", "required") gives "Key:
  // 'RegisterInput.Name' Error:Field validation for 'Name' failed on the 'required' tag".
  auto line = [](const std::string& field, const std::string& tag) {
    return "Key: 'RegisterInput." + field + "' Error:Field validation for '" + field + "' failed on the '" + tag +
           "' tag";
  };
  struct Case {
    std::string body, error;
  };
  // Blank bodies are told apart from truncated ones ("EOF" against "unexpected EOF"). Several
  // failing fields are joined by newlines in the order name, e-mail, password, and a field is
  // reported once: an empty e-mail fails "required" without an "email" line as well.
  const std::vector<Case> cases = {
      {"", "EOF"},
      {"   ", "EOF"},
      {"{", "unexpected EOF"},
      {"{}", line("Name", "required") + "\n" + line("Email", "required") + "\n" + line("Password", "required")},
      {R"({"name":"A","email":"","password":"1234"})", line("Email", "required") + "\n" + line("Password", "min")},
      {R"({"name":"A","email":"Ann <ann@x.io>","password":"secret1"})", line("Email", "email")},
      {R"({"name":"A","email":"ann@x.io","password":"12345"})", line("Password", "min")},
      // Five two-byte letters: ten bytes, but five characters.
      {R"({"name":"A","email":"ann@x.io","password":"ééééé"})", line("Password", "min")},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", "/auth/register", c.body);
    EXPECT_EQ(res.status, 400) << c.body;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.body;
  }
  // None of the refused bodies may have left a row behind.
  EXPECT_EQ(UserCount(), 0);
}

TEST_F(AccountsTest, RegisterCountsPasswordCharactersAndRefusesOver72Bytes) {
  EXPECT_EQ(Register("Multi", "multi@x.io", "éééééé").status, 201);  // six characters, twelve bytes
  // Signing in as well shows that sign-up and sign-in treat the multi-byte password as the same
  // bytes.
  EXPECT_FALSE(SignIn("multi@x.io", "éééééé").empty());

  // 72 bytes is the most that bcrypt takes into account, so this is the longest password that can
  // be stored whole.
  const std::string max(72, 'p');
  EXPECT_EQ(Register("Max", "max@x.io", max).status, 201);
  EXPECT_EQ(Login("max@x.io", max).status, 200);
  // Nothing is cut short: the 72-byte password plus one byte is another password.
  EXPECT_EQ(Login("max@x.io", max + "p").status, 401);

  // The 73rd byte gets past the validation of the body and is refused when the password is hashed,
  // hence a 500 and not a 400.
  HttpResponse over = Register("Over", "over@x.io", std::string(73, 'p'));
  EXPECT_EQ(over.status, 500);
  EXPECT_EQ(over.body, ErrorBody("Failed to hash password"));
  EXPECT_FALSE(support::Store().First<models::User>(models::Query().Where("email = ?", {"over@x.io"})).ok());
}

TEST_F(AccountsTest, RegisterWithATakenEmailAnswers409BeforeLookingAtTheRole) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  // On its own the role "admin" is answered with 400, as RegisterRoleRules shows. Getting 409 in
  // the second round therefore proves that the e-mail is checked first.
  for (std::optional<std::string> role : {std::optional<std::string>(), std::optional<std::string>("admin")}) {
    HttpResponse res = Register("Other", "ann@x.io", "another1", role);
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, ErrorBody("Email already registered"));
  }
  EXPECT_EQ(UserCount(), 1);
  // The name is still the first caller's, so the refused sign-ups did not overwrite the account.
  EXPECT_EQ(StoredUser("ann@x.io").Name, "Ann");
}

TEST_F(AccountsTest, RegisterReportsAFailingInsertWithTheDatabaseText) {
  // Has to be in place before the request, since the refusal works on the insert itself.
  FailingUserWrites refuse("ann@x.io");
  HttpResponse res = Register("Ann", "ann@x.io", "secret1");
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to create user: Error 1644 (45000): refused by test"));
}

// ---- sign-in ---------------------------------------------------------------

TEST_F(AccountsTest, LoginIssuesATokenForTheStoredAccount) {
  ASSERT_EQ(Register("Olga", "olga@x.io", "secret1", "organizer").status, 201);
  HttpResponse res = Login("olga@x.io", "secret1");
  ASSERT_EQ(res.status, 200) << res.body;

  rapidjson::Document doc;
  doc.Parse(res.body.c_str());
  ASSERT_TRUE(doc.IsObject() && doc.HasMember("token") && doc["token"].IsString()) << res.body;
  const std::string token = doc["token"].GetString();
  // The token differs between runs, so it is taken from the answer and put back into the expected
  // text. That still pins down the rest of the body, including the order of the keys.
  EXPECT_EQ(res.body, R"({"token":")" + token + R"(","user":)" + Summary(1, "Olga", "olga@x.io", "organizer") + "}");

  // Checks the token with the server's secret and the current time, so a token with a wrong
  // signature or one already expired gives no claims.
  auto claims = middleware::VerifyToken(token, middleware::TokenSecret(), util::Time::Now());
  ASSERT_TRUE(claims.has_value());
  EXPECT_EQ(claims->UserID, 1u);
  EXPECT_EQ(claims->Email, "olga@x.io");
  EXPECT_EQ(claims->Role, "organizer");
  ASSERT_TRUE(claims->ExpiresAt && claims->IssuedAt);
  // A token lasts 86400 seconds, which is 24 hours. Comparing the two claims with each other keeps
  // the result independent of the time at which the test runs.
  EXPECT_EQ(claims->ExpiresAt->UnixSeconds() - claims->IssuedAt->UnixSeconds(), 86400);
}

TEST_F(AccountsTest, LoginIgnoresTheOrganizerStatus) {
  ASSERT_EQ(Register("Sam", "sam@x.io", "secret1", "organizer").status, 201);
  models::User sam = StoredUser("sam@x.io");
  // Written straight to the store, so the test needs no administrator and sign-in meets an account
  // that is already suspended.
  sam.OrganizerStatus = "suspended";
  ASSERT_TRUE(support::Store().Save(sam).ok());
  EXPECT_EQ(Login("sam@x.io", "secret1").status, 200);
}

TEST_F(AccountsTest, LoginFailuresLookTheSame) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  struct Case {
    std::string email, password;
  };
  // The trailing space shows that passwords are not trimmed. The 73-byte password shows that a
  // length which makes sign-up answer 500 is just another wrong password at sign-in.
  const std::vector<Case> cases = {
      {"nobody@x.io", "secret1"},  // unknown e-mail
      {"ann@x.io", "secret2"},     // wrong password
      {"ann@x.io", "secret1 "},
      {"ann@x.io", std::string(73, 's')},
  };
  for (const auto& c : cases) {
    HttpResponse res = Login(c.email, c.password);
    EXPECT_EQ(res.status, 401) << c.email << " / " << c.password;
    // The shared text keeps a caller from learning whether the e-mail has an account.
    EXPECT_EQ(res.body, ErrorBody("Invalid email or password")) << c.email << " / " << c.password;
  }

  auto line = [](const std::string& field, const std::string& tag) {
    return "Key: 'LoginInput." + field + "' Error:Field validation for '" + field + "' failed on the '" + tag + "' tag";
  };
  EXPECT_EQ(Send("POST", "/auth/login", "{}").body,
            ErrorBody(line("Email", "required") + "\n" + line("Password", "required")));
  // Only the e-mail is reported although the password is one character long: sign-in has no
  // minimum length, unlike sign-up.
  EXPECT_EQ(Send("POST", "/auth/login", R"({"email":"ann","password":"x"})").body, ErrorBody(line("Email", "email")));
}

TEST_F(AccountsTest, LoginWithAnUnknownEmailTakesAsLongAsAWrongPassword) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  // Takes the shortest of three attempts, because other load on the machine can only make a
  // request slower. The shortest time is thus the closest to the real cost of the check.
  auto fastest = [](const std::string& email) {
    // Starting from the largest duration lets the first measurement always replace it.
    auto best = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(Login(email, "wrong-password").status, 401);
      best = std::min(best, std::chrono::steady_clock::now() - start);
    }
    return best;
  };
  // The comparison below asks that an unknown e-mail take more than 3/10 of the time of a wrong
  // password: if the latter needs 60 ms, the former must exceed 18 ms. The wide margin absorbs
  // noise while still catching an answer given without hashing.
  auto wrong_password = fastest("ann@x.io");
  auto unknown_email = fastest("nobody@x.io");
  // Without a password check an unknown e-mail answers tens of times faster.
  EXPECT_GT(unknown_email * 10, wrong_password * 3)
      << "unknown e-mail " << std::chrono::duration_cast<std::chrono::milliseconds>(unknown_email).count()
      << " ms, wrong password " << std::chrono::duration_cast<std::chrono::milliseconds>(wrong_password).count()
      << " ms";
}

TEST_F(AccountsTest, ReadsThatFailAreNotReportedAsEmptyAnswers) {
  // Both users are created before any table is hidden, since creating them needs `users`.
  auto admin = support::MakeUser("admin@x.io", "admin");
  auto guest = support::MakeUser("guest@x.io", "guest");
  {
    // The braces end the hiding, so `users` is readable again when the second block asks for the
    // guest's own account.
    HiddenTable hidden("users");
    HttpResponse users = Get("/users", Bearer(support::TokenFor(admin)));
    EXPECT_EQ(users.status, 500);
    EXPECT_EQ(users.body, ErrorBody("Failed to fetch users"));
    // Unlike the list, sign-in does not reveal that the read failed: it gives the same 401 as for
    // a wrong password.
    HttpResponse login = Login("admin@x.io", "secret1");
    EXPECT_EQ(login.status, 401);
    EXPECT_EQ(login.body, ErrorBody("Invalid email or password"));
  }
  {
    // The user row can still be read here and only the permissions cannot. A 500 keeps that apart
    // from a guest who has no pages, whose answer is an empty list.
    HiddenTable hidden("guest_permissions");
    HttpResponse me = Get("/auth/me", Bearer(support::TokenFor(guest)));
    EXPECT_EQ(me.status, 500);
    EXPECT_EQ(me.body, ErrorBody("Failed to fetch permissions"));
  }
}

// ---- the caller's own account ----------------------------------------------

TEST_F(AccountsTest, GetMeListsPagesForGuestsOnly) {
  // The order of creation fixes the ids: admin 1, bare guest 2, guest 3, attendee 4. The expected
  // bodies below contain 2 and 3 literally, so a new user must be added after these.
  auto admin = support::MakeUser("admin@x.io", "admin");
  auto bare_guest = support::MakeUser("bare@x.io", "guest");
  auto guest = support::MakeUser("guest@x.io", "guest");
  auto attendee = support::MakeUser("att@x.io", "attendee");
  for (const char* page : {"events", "dashboard"}) {
    models::GuestPermission p;
    p.UserID = guest.ID;
    p.Page = page;
    ASSERT_TRUE(support::Store().Create(p).ok());
    // Starts again from an empty record, so nothing of the guest's row is carried into the
    // attendee's.
    p = {};
    p.UserID = attendee.ID;  // rows of a non-guest are not shown
    p.Page = page;
    ASSERT_TRUE(support::Store().Create(p).ok());
  }
  struct Case {
    models::User user;
    std::string body;
  };
  // A guest without pages gets an empty "allowed_pages", while other roles do not get the key at
  // all. "events" comes before "dashboard", the order in which the rows were created and not the
  // alphabetical one.
  const std::vector<Case> cases = {
      {admin, Summary(admin.ID, admin.Name, admin.Email, "admin")},
      {attendee, Summary(attendee.ID, attendee.Name, attendee.Email, "attendee")},
      {bare_guest, R"({"allowed_pages":[],"email":"bare@x.io","id":2,"name":"User bare@x.io","role":"guest"})"},
      {guest,
       R"({"allowed_pages":["events","dashboard"],"email":"guest@x.io","id":3,"name":"User guest@x.io","role":"guest"})"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Get("/auth/me", Bearer(support::TokenFor(c.user)));
    EXPECT_EQ(res.status, 200) << c.user.Email;
    EXPECT_EQ(res.body, c.body) << c.user.Email;
  }
}

TEST_F(AccountsTest, OwnAccountRoutesAnswer404WhenTheCallerIsGone) {
  // This user is never stored. The token made from it is valid, but its id 99 matches no row.
  models::User ghost;
  ghost.ID = 99;
  ghost.Email = "ghost@x.io";
  ghost.Role = "attendee";
  const auto auth = Bearer(support::TokenFor(ghost));
  struct Case {
    std::string method, target, body;
  };
  // The two PUT bodies pass validation, so the 404 cannot be mistaken for a refusal of the input.
  const std::vector<Case> cases = {
      {"GET", "/auth/me", ""},
      {"PUT", "/auth/profile", R"({"name":"New"})"},
      {"PUT", "/auth/change-password", R"({"current_password":"secret1","new_password":"secret2"})"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send(c.method, c.target, c.body, auth);
    EXPECT_EQ(res.status, 404) << c.target;
    EXPECT_EQ(res.body, ErrorBody("User not found")) << c.target;
  }
}

TEST_F(AccountsTest, GetMeShowsTheStoredRoleWhileChecksSeeTheTokenRole) {
  auto admin = support::MakeUser("admin@x.io", "admin");
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  // Must be taken before the role changes, because the test needs a token that still says
  // "attendee".
  const std::string old_token = SignIn("ann@x.io", "secret1");
  const auto admin_auth = Bearer(support::TokenFor(admin));

  // Ann has id 2, since the administrator was created first.
  ASSERT_EQ(Send("PUT", "/users/2/role", R"({"role":"guest"})", admin_auth).status, 200);
  EXPECT_EQ(Get("/auth/me", Bearer(old_token)).body,
            R"({"allowed_pages":[],"email":"ann@x.io","id":2,"name":"Ann","role":"guest"})");

  ASSERT_EQ(Send("PUT", "/users/2/role", R"({"role":"admin"})", admin_auth).status, 200);
  // Read with the old token, yet it shows "admin" and no longer has "allowed_pages": this route
  // answers from the stored row.
  EXPECT_EQ(Get("/auth/me", Bearer(old_token)).body, Summary(2, "Ann", "ann@x.io", "admin"));
  // The old token still says "attendee"; a new sign-in carries the new role.
  EXPECT_EQ(Get("/users", Bearer(old_token)).status, 403);
  EXPECT_EQ(Get("/users", Bearer(SignIn("ann@x.io", "secret1"))).status, 200);
}

TEST_F(AccountsTest, UpdateProfileChangesTheNameOnly) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1", "organizer").status, 201);
  // Read before the request, as the reference for the password, the creation time and the update
  // time.
  models::User before = StoredUser("ann@x.io");
  const auto auth = Bearer(SignIn("ann@x.io", "secret1"));

  // The body also offers an e-mail and a role. Both are passed over without an error, so this
  // route cannot be used to raise one's own role.
  HttpResponse res = Send("PUT", "/auth/profile", R"({"name":"Ann B.","email":"new@x.io","role":"admin"})", auth);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, Summary(1, "Ann B.", "ann@x.io", "organizer"));
  models::User after = StoredUser("ann@x.io");
  EXPECT_EQ(after.Name, "Ann B.");
  EXPECT_EQ(after.Role, "organizer");
  EXPECT_EQ(after.Password, before.Password);
  EXPECT_EQ(after.CreatedAt, before.CreatedAt);
  // Strictly later, so the stored times must be fine enough to separate the sign-up from the
  // update; at least one sign-in lies between them.
  EXPECT_GT(after.UpdatedAt, before.UpdatedAt);

  for (const std::string body : {"{}", R"({"name":""})"}) {
    HttpResponse bad = Send("PUT", "/auth/profile", body, auth);
    EXPECT_EQ(bad.status, 400) << body;
    // Here the key is just 'Name', without a type prefix such as 'RegisterInput.', so the message
    // helper of the sign-up test does not fit.
    EXPECT_EQ(bad.body, ErrorBody("Key: 'Name' Error:Field validation for 'Name' failed on the 'required' tag")) << body;
  }
  EXPECT_EQ(Send("PUT", "/auth/profile", "", auth).body, ErrorBody("EOF"));
  EXPECT_EQ(StoredUser("ann@x.io").Name, "Ann B.");
}

TEST_F(AccountsTest, ChangePasswordReplacesTheHashAndKeepsOldTokens) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  const std::string old_token = SignIn("ann@x.io", "secret1");
  const auto auth = Bearer(old_token);

  // Comes before the successful change, while "secret1" is still the current password. The 401
  // here concerns the password in the body, not the token.
  HttpResponse wrong =
      Send("PUT", "/auth/change-password", R"({"current_password":"secret9","new_password":"secret2"})", auth);
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, ErrorBody("Current password is incorrect"));

  HttpResponse res =
      Send("PUT", "/auth/change-password", R"({"current_password":"secret1","new_password":"secret2"})", auth);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"message":"Password changed successfully"})");
  const std::string hash = StoredUser("ann@x.io").Password;
  EXPECT_TRUE(hash.starts_with("$2a$10$"));
  EXPECT_EQ(std::string(crypt("secret2", hash.c_str())), hash);

  // Both directions are needed: the old password must stop working and the new one must work.
  EXPECT_EQ(Login("ann@x.io", "secret1").status, 401);
  EXPECT_EQ(Login("ann@x.io", "secret2").status, 200);
  EXPECT_EQ(Get("/auth/me", auth).status, 200);  // issued before the change
}

// An administrator's decisions made while an account's own change is in
// progress (the password change spends two bcrypt checks between its read and
// its write) are kept, and so is the account's own change.
TEST_F(AccountsTest, OwnChangesKeepAnAdministratorsConcurrentDecisions) {
  auto admin = Bearer(support::TokenFor(support::MakeUser("admin@x.io", "admin")));
  // "secret0" is what round 1 computes as the old password, and "organizer" is needed because the
  // rounds approve and suspend this account.
  ASSERT_EQ(Register("Olga", "olga@x.io", "secret0", "organizer").status, 201);
  const std::uint64_t olga_id = StoredUser("olga@x.io").ID;
  const std::string olga_path = std::to_string(olga_id);
  // Sends the same reason with either status, so one helper serves the approval and the
  // suspension.
  auto decide = [&](const std::string& status) {
    return Send("PUT", "/api/admin/organizers/" + olga_path + "/status",
                R"({"status":")" + status + R"(","reason":"unpaid fees"})", admin);
  };
  const std::string event = R"({"title":"x","status":"published"})";

  // How the three requests overlap is left to the scheduler, so several rounds give a lost update
  // more chances to show. Approving first makes each suspension a real change and not a leftover
  // of the previous round.
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(decide("approved").status, 200);
    // The passwords form a chain: round 1 goes from "secret0" to "secret1" and round 4 ends at
    // "secret4", which the part after the loop signs in with.
    const std::string old_password = "secret" + std::to_string(round - 1);
    const std::string new_password = "secret" + std::to_string(round);
    // Signing in happens before the threads start, since the old password may stop working at any
    // moment afterwards.
    const auto olga = Bearer(SignIn("olga@x.io", old_password));
    const std::string name = "Olga " + std::to_string(round);

    // Each thread fills its own response, and these are read only after the joins, so they need no
    // lock.
    HttpResponse changed, renamed, suspended;
    std::thread password([&] {
      changed = Send("PUT", "/auth/change-password",
                     R"({"current_password":")" + old_password + R"(","new_password":")" + new_password + R"("})",
                     olga);
    });
    std::thread profile([&] { renamed = Send("PUT", "/auth/profile", R"({"name":")" + name + R"("})", olga); });
    std::thread suspension([&] { suspended = decide("suspended"); });
    // All three joins come before the first ASSERT. A failing ASSERT returns from the test, and
    // destroying a thread that is still joinable would end the whole process.
    password.join();
    profile.join();
    suspension.join();
    ASSERT_EQ(changed.status, 200) << changed.body;
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    ASSERT_EQ(suspended.status, 200) << suspended.body;

    const models::User after = StoredUser("olga@x.io");
    // The checks from here on cover all three requests. A request that wrote back a whole row read
    // earlier would undo the suspension, the name or the password of another, and one of these
    // lines would fail.
    EXPECT_EQ(after.OrganizerStatus.value_or(""), "suspended");
    EXPECT_EQ(after.SuspensionReason, "unpaid fees");
    EXPECT_TRUE(after.SuspendedAt.has_value());
    EXPECT_EQ(after.Name, name);
    EXPECT_EQ(std::string(crypt(new_password.c_str(), after.Password.c_str())), after.Password);
    // Suspended, the organizer can sign in but not create events.
    const auto fresh = Bearer(SignIn("olga@x.io", new_password));
    EXPECT_EQ(Send("POST", "/events", event, fresh).body, ErrorBody("Organizer account not approved"));
  }

  // A role change made during a password change is kept likewise.
  ASSERT_EQ(decide("approved").status, 200);
  // "secret4" is the password left by the fourth round.
  const auto olga = Bearer(SignIn("olga@x.io", "secret4"));
  HttpResponse changed, demoted;
  std::thread password([&] {
    changed = Send("PUT", "/auth/change-password", R"({"current_password":"secret4","new_password":"secret5"})", olga);
  });
  std::thread role([&] { demoted = Send("PUT", "/users/" + olga_path + "/role", R"({"role":"attendee"})", admin); });
  password.join();
  role.join();
  ASSERT_EQ(changed.status, 200) << changed.body;
  ASSERT_EQ(demoted.status, 200) << demoted.body;
  const models::User after = StoredUser("olga@x.io");
  // Both changes must be there: the role from the administrator and, below, the password from the
  // organizer.
  EXPECT_EQ(after.Role, "attendee");
  EXPECT_EQ(std::string(crypt("secret5", after.Password.c_str())), after.Password);
}

TEST_F(AccountsTest, ChangePasswordRefusals) {
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  // Kept so that the end of the test can show that no refused request touched the stored password.
  const std::string hash = StoredUser("ann@x.io").Password;
  const auto auth = Bearer(SignIn("ann@x.io", "secret1"));
  auto line = [](const std::string& field, const std::string& tag) {
    return "Key: '" + field + "' Error:Field validation for '" + field + "' failed on the '" + tag + "' tag";
  };
  // Long enough for the minimum length but one byte past what bcrypt accepts, so it fails while
  // hashing and gives 500 where the other cases give 400.
  const std::string too_long = std::string(73, 'n');
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"{}", 400, line("CurrentPassword", "required") + "\n" + line("NewPassword", "required")},
      {R"({"current_password":"secret1","new_password":"12345"})", 400, line("NewPassword", "min")},
      {R"({"current_password":"","new_password":"secret2"})", 400, line("CurrentPassword", "required")},
      {R"({"current_password":"secret1","new_password":")" + too_long + R"("})", 500, "Failed to hash password"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("PUT", "/auth/change-password", c.body, auth);
    EXPECT_EQ(res.status, c.status) << c.body;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.body;
  }
  EXPECT_EQ(StoredUser("ann@x.io").Password, hash);
}

TEST_F(AccountsTest, FailingSavesAreReported) {
  // Created first, which gives Ann id 2, the id used in the role case below.
  auto admin = support::MakeUser("admin@x.io", "admin");
  ASSERT_EQ(Register("Ann", "ann@x.io", "secret1").status, 201);
  const auto ann = Bearer(SignIn("ann@x.io", "secret1"));
  // The sign-in and this snapshot come before the refusal, so they describe the account as it was
  // before any failing save.
  const models::User before = StoredUser("ann@x.io");

  // Declared after the sign-up, because it would refuse Ann's insert as well. It stays until the
  // end of the test; reading the row still works.
  FailingUserWrites refuse("ann@x.io");
  struct Case {
    std::string method, target, body, error;
    support::Headers auth;
  };
  // Each request is valid and properly authorised, so the refused write is the one thing left that
  // can fail.
  const std::vector<Case> cases = {
      {"PUT", "/auth/profile", R"({"name":"Changed"})", "Failed to update profile", ann},
      {"PUT", "/auth/change-password", R"({"current_password":"secret1","new_password":"secret2"})",
       "Failed to update password", ann},
      {"PUT", "/users/2/role", R"({"role":"organizer"})", "Failed to update user role",
       Bearer(support::TokenFor(admin))},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send(c.method, c.target, c.body, c.auth);
    EXPECT_EQ(res.status, 500) << c.target;
    EXPECT_EQ(res.body, ErrorBody(c.error)) << c.target;
  }
  // Besides reporting the error, a failed save must leave the name, the password and the role as
  // they were.
  models::User after = StoredUser("ann@x.io");
  EXPECT_EQ(after.Name, before.Name);
  EXPECT_EQ(after.Password, before.Password);
  EXPECT_EQ(after.Role, before.Role);
}

// The account writes from the models layer, in order on one account; "refused"
// makes every write of ann@x.io's row fail inside the database.
TEST_F(AccountsTest, AccountWriteOutcomes) {
  using Outcome = models::AccountOutcome;
  models::Store store = support::Store();
  // `ann` keeps the id of the created account for the cases, while `written` takes the record from
  // the later calls and is not inspected.
  models::User ann, written;
  ASSERT_EQ(models::CreateAccount(store, {"Ann", "ann@x.io", "secret1", ""}, ann).outcome, Outcome::Written);
  const std::string ann_key = std::to_string(ann.ID);
  // Ann's is the only account stored, so an id 100 above hers belongs to nobody.
  const std::uint64_t nobody = ann.ID + 100;

  struct Case {
    std::string name;
    // Holds the call instead of its result, so the write runs inside the loop, after the refusal
    // for that case has been set up.
    std::function<Outcome()> write;
    bool refused;
    Outcome outcome;
  };
  auto sign_up = [&](models::SignUpFields fields) { return models::CreateAccount(store, fields, written).outcome; };
  // The order matters, as the cases share one account. The wrong and the refused password change
  // must leave "secret1" valid, because the last case still gives it as the current password. The
  // first case combines a taken e-mail with a forbidden role, and the e-mail wins.
  const std::vector<Case> cases = {
      {"sign-up, e-mail taken", [&] { return sign_up({"A", "ann@x.io", "secret1", "admin"}); }, false,
       Outcome::EmailTaken},
      {"sign-up, password past 72 bytes", [&] { return sign_up({"O", "o@x.io", std::string(73, 'p'), ""}); }, false,
       Outcome::HashFailed},
      {"sign-up, administrator", [&] { return sign_up({"B", "b@x.io", "secret1", "admin"}); }, false,
       Outcome::InvalidRole},
      {"rename, no such user", [&] { return models::RenameUser(store, nobody, "X", written); }, false,
       Outcome::UserNotFound},
      {"rename, refused", [&] { return models::RenameUser(store, ann.ID, "X", written); }, true, Outcome::Failed},
      {"rename", [&] { return models::RenameUser(store, ann.ID, "Anna", written); }, false, Outcome::Written},
      {"password, no such user", [&] { return models::ChangePassword(store, nobody, "secret1", "secret2"); }, false,
       Outcome::UserNotFound},
      {"password, wrong current", [&] { return models::ChangePassword(store, ann.ID, "secret9", "secret2"); }, false,
       Outcome::WrongPassword},
      {"password, refused", [&] { return models::ChangePassword(store, ann.ID, "secret1", "secret2"); }, true,
       Outcome::Failed},
      {"role, no such user", [&] { return models::SetUserRole(store, "999", "guest", written); }, false,
       Outcome::UserNotFound},
      {"role, body refused", [&] { return models::SetUserRole(store, ann_key, std::nullopt, written); }, false,
       Outcome::NotWritten},
      {"role, refused", [&] { return models::SetUserRole(store, ann_key, "guest", written); }, true, Outcome::Failed},
      {"role", [&] { return models::SetUserRole(store, ann_key, "organizer", written); }, false, Outcome::Written},
      {"password", [&] { return models::ChangePassword(store, ann.ID, "secret1", "secret2"); }, false,
       Outcome::Written},
  };
  for (const Case& c : cases) {
    // Being local to the loop body, the refusal is lifted at the end of each round, so a refused
    // rename can be followed by the same account being renamed successfully.
    std::optional<FailingUserWrites> refuse;
    if (c.refused) refuse.emplace("ann@x.io");
    EXPECT_EQ(c.write(), c.outcome) << c.name;
  }
  // Still one user: none of the three refused sign-ups added a row.
  EXPECT_EQ(UserCount(), 1);
  const models::User after = StoredUser("ann@x.io");
  EXPECT_EQ(after.Name, "Anna");
  EXPECT_EQ(after.Role, "organizer");
  EXPECT_FALSE(SignIn("ann@x.io", "secret2").empty());

  // An insert the database refuses comes back with its text.
  FailingUserWrites refuse("zed@x.io");
  // The error is the bare database text; the sign-up route puts "Failed to create user: " in front
  // of it.
  const models::SignUp refused = models::CreateAccount(store, {"Zed", "zed@x.io", "secret1", ""}, written);
  EXPECT_EQ(refused.outcome, Outcome::Failed);
  EXPECT_EQ(refused.error, "Error 1644 (45000): refused by test");
}

// ---- administrators ----------------------------------------------------------

TEST_F(AccountsTest, GetUsersListsEveryUserInItsStoredForm) {
  // The list is expected in order of creation, so the organizer is doc[1] and the administrator
  // doc[0] below.
  auto admin = support::MakeUser("admin@x.io", "admin");
  support::MakeUser("org@x.io", "organizer", "approved");
  support::MakeUser("guest@x.io", "guest");
  HttpResponse res = Get("/users", Bearer(support::TokenFor(admin)));
  ASSERT_EQ(res.status, 200);
  // Searching the raw text finds a password key or a bcrypt prefix anywhere in the answer,
  // whatever key it might appear under.
  EXPECT_EQ(res.body.find("password"), std::string::npos);
  EXPECT_EQ(res.body.find("$2a$"), std::string::npos);

  rapidjson::Document doc;
  doc.Parse(res.body.c_str());
  ASSERT_TRUE(doc.IsArray()) << res.body;
  std::vector<std::string> emails;
  for (const auto& u : doc.GetArray()) emails.emplace_back(u["email"].GetString());
  EXPECT_EQ(emails, (std::vector<std::string>{"admin@x.io", "org@x.io", "guest@x.io"}));

  // Collects the names in the order they were sent, so the comparison fails on a missing, an extra
  // or a moved key.
  std::vector<std::string> keys;
  for (const auto& m : doc[1].GetObject()) keys.emplace_back(m.name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "updated_at", "name", "email", "role",
                                            "organizer_status", "business_name", "business_email", "tax_id",
                                            "business_doc_url", "approved_at", "suspended_at", "suspension_reason"}));
  EXPECT_STREQ(doc[1]["organizer_status"].GetString(), "approved");
  // A user without a status still has the key, with null as its value.
  EXPECT_TRUE(doc[0]["organizer_status"].IsNull());
}

TEST_F(AccountsTest, UpdateUserRoleCases) {
  auto admin = support::MakeUser("admin@x.io", "admin");
  // Gets id 2, the user that the accepted cases address.
  auto org = support::MakeUser("org@x.io", "organizer", "approved");
  const auto auth = Bearer(support::TokenFor(admin));
  const std::string required =
      "Key: 'UpdateRoleInput.Role' Error:Field validation for 'Role' failed on the 'required' tag";
  struct Case {
    std::string id, body;
    int status;
    std::string error;  // "" for success
    std::string stored_role;
  };
  // The cases run on one account and build on each other, so the stored role passes from
  // "organizer" through "attendee", "guest" and "admin" back to "organizer". The id must be a
  // whole number: "2abc" and "2.0" find nobody, while "0002" and "+2" both reach user 2.
  const std::vector<Case> cases = {
      {"99", "", 404, "User not found", "organizer"},  // missing user: the body is not read
      {"2abc", R"({"role":"guest"})", 404, "User not found", "organizer"},
      {"2.0", R"({"role":"guest"})", 404, "User not found", "organizer"},
      {"2", "", 400, "EOF", "organizer"},
      {"2", "{}", 400, required, "organizer"},
      {"2", R"({"role":"Admin"})", 400, "Invalid role", "organizer"},
      {"2", R"({"role":"superuser"})", 400, "Invalid role", "organizer"},
      {"2", R"({"role":"attendee"})", 200, "", "attendee"},
      {"0002", R"({"role":"guest"})", 200, "", "guest"},
      {"+2", R"({"role":"admin"})", 200, "", "admin"},
      {"2", R"({"role":"organizer"})", 200, "", "organizer"},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("PUT", "/users/" + c.id + "/role", c.body, auth);
    EXPECT_EQ(res.status, c.status) << c.id << " " << c.body;
    // Read after each request, so a refused one is also shown to have left the role alone.
    models::User stored = StoredUser("org@x.io");
    EXPECT_EQ(stored.Role, c.stored_role) << c.id << " " << c.body;
    if (c.status != 200) {
      EXPECT_EQ(res.body, ErrorBody(c.error)) << c.id << " " << c.body;
      continue;
    }
    // The whole stored record; the organizer status is left alone.
    EXPECT_EQ(res.body, models::ToJson(stored)) << c.id << " " << c.body;
    EXPECT_EQ(stored.OrganizerStatus, std::optional<std::string>("approved"));
  }
}

TEST_F(AccountsTest, AnAdministratorMayChangeTheirOwnRole) {
  auto admin = support::MakeUser("admin@x.io", "admin");
  const auto auth = Bearer(support::TokenFor(admin));
  // The administrator is the first user of this test and so has id 1, which makes this request a
  // change to the caller's own account.
  HttpResponse res = Send("PUT", "/users/1/role", R"({"role":"attendee"})", auth);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(StoredUser("admin@x.io").Role, "attendee");
  EXPECT_EQ(Get("/users", auth).status, 200);  // the token still carries "admin"
}

}  // namespace
