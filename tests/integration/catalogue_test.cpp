// The public catalogue through real HTTP: which events are listed, in which
// order, with which filters, and the single-event read.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "support/test_app.h"

namespace {

using support::Get;

// A body that is not an array, such as an error object or text that fails to parse, comes back as
// one marked entry holding the raw answer, so the comparison with the expected titles fails and
// shows what the server said.
std::vector<std::string> Titles(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  std::vector<std::string> out;
  if (!doc.IsArray()) return {"<not an array: " + body + ">"};
  for (const auto& e : doc.GetArray()) out.emplace_back(e["title"].GetString());
  return out;
}

// Changes the caller's object as well as the stored row. An empty until stores an event that is
// featured with no end. The ASSERT leaves only this function, so a failed save marks the test as
// failed but SetUp goes on.
void Feature(models::Event& e, std::optional<util::Time> until) {
  e.IsFeatured = true;
  e.FeaturedUntil = until;
  ASSERT_TRUE(support::Store().Save(e).ok());
}

// Each event differs in one reason for being listed, hidden or moved: owner's role or status,
// draft state, date, featured period. The tests compare whole title lists, so an event added here
// changes the expectations of several of them.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    support::ClearTables();
    // One reading of the clock serves both featured periods; an hour on either side is far more
    // than a test takes, so neither changes state while it runs.
    util::Time now = util::Time::Now();
    auto admin = support::MakeUser("admin@x.io", "admin");
    auto approved = support::MakeUser("ok@x.io", "organizer", "approved");
    auto suspended = support::MakeUser("bad@x.io", "organizer", "suspended");
    support::MakeEvent(admin.ID, "Admin Jazz", "published", "2030-05-01");
    support::MakeEvent(approved.ID, "Rock Night", "published", "2030-07-01");
    support::MakeEvent(approved.ID, "Draft Thing", "draft", "2030-08-01");
    support::MakeEvent(suspended.ID, "Hidden Gala", "published", "2030-09-01");
    support::MakeEvent(approved.ID, "No Date", "published", "");
    // By date alone this event would come third, after Rock Night and Admin Jazz; only its running
    // featured period puts it first.
    auto featured = support::MakeEvent(approved.ID, "Star Show", "published", "2030-01-01");
    Feature(featured, now.AddSeconds(3600));
    auto lapsed = support::MakeEvent(approved.ID, "Old Star", "published", "2030-12-01");
    Feature(lapsed, now.AddSeconds(-3600));
    // This and Old Star carry the two latest dates, so they would lead the date order if a lapsed
    // or endless featured event were listed as an ordinary one.
    auto unbounded = support::MakeEvent(approved.ID, "Endless Star", "published", "2030-12-02");
    Feature(unbounded, std::nullopt);
    auto tagged = support::MakeEvent(admin.ID, "<b>Tagged</b> 100% off", "published", "2029-01-01");
    tagged.Category = "Art";
    tagged.Location = "Jazz Club";
    ASSERT_TRUE(support::Store().Save(tagged).ok());
    lapsed_id_ = lapsed.ID;
    hidden_id_ = 0;
    auto all = support::Store().Find<models::Event>();
    ASSERT_TRUE(all.ok());
    for (auto& e : *all)
      if (e.Title == "Hidden Gala") hidden_id_ = e.ID;
  }
  // Ids of two events the list leaves out but the single-event read still answers.
  std::uint64_t lapsed_id_ = 0, hidden_id_ = 0;
};

// Dates are compared as text, so the empty date of No Date sorts below every other and comes last.
TEST_F(CatalogueTest, ListsVisibleEventsFeaturedFirstThenByDateTextDescending) {
  auto res = Get("/public/events");
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(Titles(res.body),
            (std::vector<std::string>{"Star Show", "Rock Night", "Admin Jazz", "<b>Tagged</b> 100% off", "No Date"}));
}

TEST_F(CatalogueTest, Filters) {
  struct Case {
    std::string query;
    std::vector<std::string> titles;
  };
  // Only the exact text "true" filters, and the first of repeated parameters counts, so
  // "featured=1&featured=true" lists everything. An empty category is no filter. "%25" decodes to
  // "%", which matches any text, as "_" matches one character: "R_ck" finds Rock.
  std::vector<Case> cases = {
      {"?featured=true", {"Star Show"}},
      {"?featured=TRUE", {"Star Show", "Rock Night", "Admin Jazz", "<b>Tagged</b> 100% off", "No Date"}},
      {"?featured=1&featured=true", {"Star Show", "Rock Night", "Admin Jazz", "<b>Tagged</b> 100% off", "No Date"}},
      {"?category=Art", {"<b>Tagged</b> 100% off"}},
      {"?category=", {"Star Show", "Rock Night", "Admin Jazz", "<b>Tagged</b> 100% off", "No Date"}},
      {"?search=jazz", {"Admin Jazz"}},  // location "Jazz Club" is not searched
      {"?search=About+Rock", {"Rock Night"}},  // description
      {"?search=%25", {"Star Show", "Rock Night", "Admin Jazz", "<b>Tagged</b> 100% off", "No Date"}},
      {"?search=R_ck", {"Rock Night"}},
      {"?search=nothing-like-this", {}},
      {"?category=Music&search=Star", {"Star Show"}},
  };
  for (const auto& c : cases) {
    auto res = Get("/public/events" + c.query);
    EXPECT_EQ(res.status, 200) << c.query;
    EXPECT_EQ(Titles(res.body), c.titles) << c.query;
  }
}

TEST_F(CatalogueTest, EmptyResultIsAnEmptyArray) {
  auto res = Get("/public/events?category=None");
  EXPECT_EQ(res.body, "[]");
}

TEST_F(CatalogueTest, TextsAreHtmlEscaped) {
  // The category narrows the answer to the one event whose title has markup.
  auto res = Get("/public/events?category=Art");
  EXPECT_NE(res.body.find(R"("title":"\u003cb\u003eTagged\u003c/b\u003e 100% off")"), std::string::npos) << res.body;
}

TEST_F(CatalogueTest, SingleEventIgnoresOwnerStatusAndFeaturedPeriod) {
  auto lapsed = Get("/public/events/" + std::to_string(lapsed_id_));
  EXPECT_EQ(lapsed.status, 200);
  // The single read answers a bare object; the brackets make it an array that Titles can read.
  EXPECT_EQ(Titles("[" + lapsed.body + "]"), std::vector<std::string>{"Old Star"});
  auto hidden = Get("/public/events/" + std::to_string(hidden_id_));
  EXPECT_EQ(hidden.status, 200);
}

TEST_F(CatalogueTest, SingleEventKeys) {
  auto draft = support::Store().First<models::Event>(models::Query().Where("title = ?", {"Draft Thing"}));
  ASSERT_TRUE(draft.ok());
  std::string id = std::to_string(lapsed_id_);
  struct Case {
    std::string path;
    int status;
  };
  // With id 7, "0007" and "+7" find the event, while "7abc", "7.0" and "-7" do not. The draft's id
  // is a real one, so its 404 comes from its status.
  std::vector<Case> cases = {
      {"/public/events/000" + id, 200},
      {"/public/events/+" + id, 200},
      {"/public/events/" + id + "abc", 404},
      {"/public/events/" + id + ".0", 404},
      {"/public/events/-" + id, 404},
      {"/public/events/99999999", 404},
      {"/public/events/" + std::to_string(draft->ID), 404},
  };
  for (const auto& c : cases) {
    auto res = Get(c.path);
    EXPECT_EQ(res.status, c.status) << c.path;
    // The exact body tells this refusal from the router's own 404 for an unknown path.
    if (c.status == 404) EXPECT_EQ(res.body, R"({"error":"Event not found"})") << c.path;
  }
}

TEST_F(CatalogueTest, SoftDeletedEventsAreNeverShown) {
  models::Query q;
  q.Where("title = ?", {"Rock Night"});
  auto rock = support::Store().First<models::Event>(q);
  ASSERT_TRUE(rock.ok());
  // The id is read before the delete, because the event must afterwards be missing both by its id
  // and in the list.
  ASSERT_TRUE(support::Store().Delete<models::Event>({}, rock->ID).ok());
  EXPECT_EQ(Get("/public/events/" + std::to_string(rock->ID)).status, 404);
  auto titles = Titles(Get("/public/events").body);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Rock Night"), 0);
}

}  // namespace
