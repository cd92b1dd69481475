// Categories over real HTTP: unique names among live and deleted rows, the
// default colour, and who may maintain them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "json/writer.h"
#include "models/category_queries.h"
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

// Every test starts with empty tables and one approved organizer, whose token is sent with the
// writes. Tests build the categories they need themselves, so ids and counts depend only on the
// test's own steps.
class CategoriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearTables();
    organizer = Bearer(support::TokenFor(support::MakeUser("org@x.io", "organizer", "approved")));
  }
  HttpResponse Create(const std::string& body) { return Send("POST", "/categories", body, organizer); }
  // Returns 0 when the creation is refused, after recording the failure. It uses EXPECT because an
  // ASSERT cannot be used in a function that returns a value.
  std::uint64_t CreatedId(const std::string& body) {
    HttpResponse res = Create(body);
    EXPECT_EQ(res.status, 201) << res.body;
    auto doc = support::ParseJson(res.body);
    return doc.IsObject() && doc.HasMember("ID") ? doc["ID"].GetUint64() : 0;
  }

  support::Headers organizer;
};

TEST_F(CategoriesTest, CreateDefaultsAndRefusals) {
  HttpResponse res = Create(R"({"name":"Music"})");
  ASSERT_EQ(res.status, 201);
  auto doc = support::ParseJson(res.body);
  models::Category music = Stored<models::Category>(doc["ID"].GetUint64());
  // The answer must equal the JSON form of the row read back, so a default filled in on creation
  // has to show in the answer too.
  EXPECT_EQ(res.body, models::ToJson(music));
  EXPECT_EQ(music.Color, "#1976d2");
  EXPECT_EQ(music.Description, "");
  // An empty colour gets the default just as an absent one does, while "red" is stored as given:
  // the value need not be a hex code.
  EXPECT_EQ(Stored<models::Category>(CreatedId(R"({"name":"Art","color":"","description":"d"})")).Color, "#1976d2");
  EXPECT_EQ(Stored<models::Category>(CreatedId(R"({"name":"Film","color":"red"})")).Color, "red");

  const std::string required =
      "Key: 'CategoryInput.Name' Error:Field validation for 'Name' failed on the 'required' tag";
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // These rely on the Music row created above. An empty body and one that breaks off are told
  // apart by their texts, and an empty name counts as missing.
  const std::vector<Case> cases = {
      {"{}", 400, required},
      {R"({"name":""})", 400, required},
      {"", 400, "EOF"},
      {"{", 400, "unexpected EOF"},
      {R"({"name":"Music"})", 409, "Category name already exists"},
      {R"({"name":"MUSIC"})", 409, "Category name already exists"},  // the column's collation decides
  };
  for (const auto& c : cases) {
    HttpResponse r = Create(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, ErrorBody(c.error)) << c.body;
  }

  // A deleted category keeps its name in the unique key.
  EXPECT_EQ(Send("DELETE", "/categories/" + std::to_string(music.ID), "", organizer).status, 200);
  // The answer is 500 and not 409: the check for taken names passes over the deleted row, and the
  // insert then fails on the unique key.
  HttpResponse again = Create(R"({"name":"Music"})");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, ErrorBody("Failed to create category"));
  // Music, Art and Film were created and Music was deleted, which leaves two; the refused requests
  // added nothing.
  EXPECT_EQ(support::Store().Count<models::Category>().value(), 2);
}

TEST_F(CategoriesTest, UpdateChecksOtherNamesOnly) {
  const std::uint64_t music = CreatedId(R"({"name":"Music","description":"tunes","color":"blue"})");
  CreatedId(R"({"name":"Art"})");
  const std::string target = "/categories/" + std::to_string(music);

  // Sending the category's present name is no conflict, because the check leaves out the row being
  // updated.
  HttpResponse same = Send("PUT", target, R"({"name":"Music"})", organizer);
  ASSERT_EQ(same.status, 200);
  models::Category saved = Stored<models::Category>(music);
  EXPECT_EQ(same.body, models::ToJson(saved));
  EXPECT_EQ(saved.Description, "");     // absent, so cleared
  EXPECT_EQ(saved.Color, "blue");       // empty keeps the stored colour

  // The collation holds MUSIC equal to the stored Music, but that is this same row, so a change of
  // case alone goes through.
  EXPECT_EQ(Send("PUT", target, R"({"name":"MUSIC","color":"green"})", organizer).status, 200);
  EXPECT_EQ(Stored<models::Category>(music).Name, "MUSIC");
  EXPECT_EQ(Stored<models::Category>(music).Color, "green");

  // Differs from the stored Art only in case, and here the match is another row, hence the
  // conflict.
  HttpResponse taken = Send("PUT", target, R"({"name":"art"})", organizer);
  EXPECT_EQ(taken.status, 409);
  EXPECT_EQ(taken.body, ErrorBody("Category name already exists"));

  const std::uint64_t gone = CreatedId(R"({"name":"Gone"})");
  EXPECT_EQ(Send("DELETE", "/categories/" + std::to_string(gone), "", organizer).status, 200);
  // As on creation, a deleted row's name passes the check and fails at the write, so the client
  // sees 500.
  HttpResponse deleted_name = Send("PUT", target, R"({"name":"Gone"})", organizer);
  EXPECT_EQ(deleted_name.status, 500);
  EXPECT_EQ(deleted_name.body, ErrorBody("Failed to update category"));

  // A key that is no number, a number without a row and a deleted row all get the same answer.
  for (const std::string& t : std::vector<std::string>{"/categories/abc", "/categories/999", "/categories/" + std::to_string(gone)}) {
    HttpResponse r = Send("PUT", t, "{", organizer);  // the lookup comes before the body
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body, ErrorBody("Category not found")) << t;
  }
  // Once the category is found the body counts, and one without a name is refused.
  HttpResponse bad = Send("PUT", target, "{}", organizer);
  EXPECT_EQ(bad.status, 400);
}

// Name and colour are columns of 191 characters: a longer value is refused
// with a text naming the field and the limit, on creation and update alike.
// The three writes from the models layer, one after the other on two
// categories; "hidden" makes every statement on the table fail.
TEST_F(CategoriesTest, WriteOutcomes) {
  using Outcome = models::CategoryOutcome;
  models::Store store = support::Store();
  // The table below passes written to its creates and updates; it is checked only after the loop,
  // when it holds the row of the last successful update.
  models::Category music, art, written;
  ASSERT_EQ(models::CreateCategory(store, {"Music", "", ""}, music), Outcome::Written);
  EXPECT_EQ(Stored<models::Category>(music.ID).Color, models::kDefaultCategoryColor);
  ASSERT_EQ(models::CreateCategory(store, {"Art", "", "red"}, art), Outcome::Written);
  // The update and delete functions take the key as text, which lets the cases below pass "x" as
  // well.
  const std::string music_key = std::to_string(music.ID);

  struct Case {
    std::string name;
    std::function<Outcome()> write;
    bool hidden;
    Outcome outcome;
  };
  const models::CategoryFields renamed{"Sound", "loud", ""};
  // The order matters: the cases share two rows, so the renames must come before the delete, and
  // the second delete needs the first. Fields of nullopt stand for a refused body: NotWritten if
  // the row exists, NotFound if not, since the lookup comes first. A table that cannot be read
  // makes an update report NotFound, but a create Failed.
  const std::vector<Case> cases = {
      {"create, name taken", [&] { return models::CreateCategory(store, {"Art", "", ""}, written); }, false,
       Outcome::NameTaken},
      {"create, failing insert", [&] { return models::CreateCategory(store, {"Film", "", ""}, written); }, true,
       Outcome::Failed},
      {"update, no such key", [&] { return models::UpdateCategory(store, "999", renamed, written); }, false,
       Outcome::NotFound},
      {"update, fields refused", [&] { return models::UpdateCategory(store, music_key, std::nullopt, written); },
       false, Outcome::NotWritten},
      {"update, fields refused, no such key", [&] { return models::UpdateCategory(store, "x", std::nullopt, written); },
       false, Outcome::NotFound},
      {"update to another's name",
       [&] { return models::UpdateCategory(store, music_key, models::CategoryFields{"Art", "", ""}, written); }, false,
       Outcome::NameTaken},
      {"update, unreadable table", [&] { return models::UpdateCategory(store, music_key, renamed, written); }, true,
       Outcome::NotFound},
      {"update", [&] { return models::UpdateCategory(store, music_key, renamed, written); }, false, Outcome::Written},
      {"update keeping its own name",
       [&] { return models::UpdateCategory(store, music_key, renamed, written); }, false, Outcome::Written},
      {"delete, no such key", [&] { return models::DeleteCategory(store, "999"); }, false, Outcome::NotFound},
      {"delete", [&] { return models::DeleteCategory(store, music_key); }, false, Outcome::Written},
      {"delete again", [&] { return models::DeleteCategory(store, music_key); }, false, Outcome::NotFound},
  };
  for (const Case& c : cases) {
    // The optional ends with each round, so the table is hidden for that one case and is back for
    // the next.
    std::optional<support::HiddenTable> hidden;
    if (c.hidden) hidden.emplace("categories");
    EXPECT_EQ(c.write(), c.outcome) << c.name;
  }
  EXPECT_EQ(written.Name, "Sound");
  EXPECT_EQ(written.Color, models::kDefaultCategoryColor);  // an empty color keeps the stored one
  auto live = store.Find<models::Category>();
  ASSERT_TRUE(live.ok());
  // Music was deleted and the Film insert failed, so Art alone is left. The ASSERT guards the call
  // to front() below, which needs a row.
  ASSERT_EQ(live->size(), 1u);
  EXPECT_EQ(live->front().Name, "Art");
}

TEST_F(CategoriesTest, NameAndColourLongerThanTheirColumnsAreRefused) {
  // This row is the target of the PUT round; the refused bodies leave it alone and the last case
  // renames it.
  const std::uint64_t kept = CreatedId(R"({"name":"Kept"})");
  // Builds the full refusal text for one field; when both fields are too long, the answer joins
  // the two texts with a line break, name first.
  auto too_long = [](const std::string& field) {
    return "Key: 'CategoryInput." + field + "' Error:Field validation for '" + field +
           "' failed on the 'max' tag (at most 191 characters)";
  };
  std::string wide;  // 191 characters of two bytes each fit: the limit counts characters
  // The result is 382 bytes long, so a limit that counted bytes would refuse it.
  for (int i = 0; i < 191; ++i) wide += "\xc3\xa9";
  const std::string long_name = std::string(192, 'n'), long_colour = std::string(192, 'c');
  struct Case {
    std::string body;
    int status;
    std::string error;  // for refusals
  };
  // Status 0 marks the accepted body, whose real status depends on the method: 201 for POST, 200
  // for PUT.
  const std::vector<Case> cases = {
      {R"({"name":")" + long_name + "\"}", 400, too_long("Name")},
      {R"({"name":"ok","color":")" + long_colour + "\"}", 400, too_long("Color")},
      {R"({"name":")" + long_name + R"(","color":")" + long_colour + "\"}", 400,
       too_long("Name") + "\n" + too_long("Color")},
      {R"({"name":")" + wide + R"(","color":")" + std::string(191, 'c') + "\"}", 0, ""},
  };
  // Both paths run the same cases, creation first. The wide name is then used again by the update,
  // which would meet a conflict if the created row were still there.
  for (const std::string& path : {std::string("/categories"), "/categories/" + std::to_string(kept)}) {
    const std::string method = path == "/categories" ? "POST" : "PUT";
    for (const auto& c : cases) {
      HttpResponse r = Send(method, path, c.body, organizer);
      if (c.status == 0) {
        EXPECT_EQ(r.status, method == "POST" ? 201 : 200) << method << " " << r.body;
        auto doc = support::ParseJson(r.body);
        // Reading the row back shows that all 191 characters were stored and none cut off.
        EXPECT_EQ(Stored<models::Category>(doc["ID"].GetUint64()).Name, wide);
        // Free the name for the update (a soft delete would keep it taken).
        if (method == "POST") support::ExecSql("DELETE FROM categories WHERE id = " + std::to_string(doc["ID"].GetUint64()));
        continue;
      }
      EXPECT_EQ(r.status, c.status) << method << " " << c.body.substr(0, 40);
      EXPECT_EQ(r.body, ErrorBody(c.error)) << method;
    }
  }
}

TEST_F(CategoriesTest, DeleteListAndAccess) {
  const std::uint64_t music = CreatedId(R"({"name":"Music"})");
  const std::uint64_t art = CreatedId(R"({"name":"Art"})");
  // The event holds its category as text, not as a reference to the row, which is what the check
  // after the delete relies on.
  auto event = support::MakeEvent(support::MakeUser("o2@x.io", "admin").ID, "e");  // category "Music"

  const std::string target = "/categories/" + std::to_string(music);
  HttpResponse first = Send("DELETE", target, "", organizer);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, support::MessageBody("Category deleted successfully"));
  // The first target is the category just deleted, so repeating a delete answers 404 and not a
  // second success.
  for (std::string t : {target, std::string("/categories/abc"), std::string("/categories/999")}) {
    HttpResponse r = Send("DELETE", t, "", organizer);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body, ErrorBody("Category not found")) << t;
  }
  EXPECT_EQ(support::Store().FirstById<models::Event>(event.ID)->Category, "Music");

  HttpResponse list = Get("/categories", organizer);
  EXPECT_EQ(list.status, 200);
  // Art is the only live category left; the deleted Music must not appear.
  EXPECT_EQ(list.body, "[" + models::ToJson(Stored<models::Category>(art)) + "]");

  for (const char* role : {"attendee", "guest"}) {
    auto h = Bearer(support::TokenFor(support::MakeUser(std::string(role) + "@x.io", role)));
    // Reading the list is refused as well as writing. The body is a valid one, so the 403 comes
    // from the role and not from the input.
    for (auto [method, t] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/categories"}, {"POST", "/categories"}, {"PUT", "/categories/1"}, {"DELETE", "/categories/1"}}) {
      EXPECT_EQ(Send(method, t, R"({"name":"x"})", h).status, 403) << role << " " << method;
    }
  }
  EXPECT_EQ(Get("/categories", Bearer(support::TokenFor(support::MakeUser("a@x.io", "admin")))).status, 200);

  // Comes last because the table stays hidden until the test ends, and each earlier step needs it.
  // The organizer still passes the access check, so the answer is the handler's own 500.
  support::HiddenTable hidden("categories");
  HttpResponse outage = Get("/categories", organizer);
  EXPECT_EQ(outage.status, 500);
  EXPECT_EQ(outage.body, ErrorBody("Failed to fetch categories"));
}

}  // namespace
