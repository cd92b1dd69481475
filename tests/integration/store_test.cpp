// The record store against the real database: insert defaults, the
// soft-delete filter, first-row order, keys given as path text, saves,
// column updates, association loading, transactions and the JSON forms.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "config/database.h"
#include "models/json_form.h"
#include "support/capture_output.h"
#include "support/test_app.h"

namespace {

using models::Query;

// Reads on a pooled connection, past the store's filter, so deleted rows and raw column values are
// visible. A failed query is reported and yields no rows.
std::vector<std::vector<db::Value>> Sql(const std::string& text, std::vector<db::Value> params = {}) {
  auto lease = config::DB->Acquire();
  EXPECT_TRUE(lease.ok());
  auto rows = (*lease)->Query(text, params);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().Text());
  return rows.ok() ? rows->rows : std::vector<std::vector<db::Value>>{};
}

// Each test starts from cleared tables. Checks such as the SELECT on organizer_quota read row 0
// without a WHERE, which holds because no earlier test's rows are left.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { support::ClearTables(); }
  models::Store store = support::Store();
};

TEST_F(StoreTest, InsertFillsColumnDefaultsIntoRowAndRecord) {
  models::User user;
  user.Email = "a@x.io";
  ASSERT_TRUE(store.Create(user).ok());
  EXPECT_GT(user.ID, 0u);
  EXPECT_EQ(user.Role, "attendee");
  EXPECT_FALSE(user.CreatedAt.IsZero());
  EXPECT_EQ(user.CreatedAt, user.UpdatedAt);
  auto row = Sql("SELECT role, organizer_status IS NULL FROM users WHERE id = ?", {user.ID});
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(*row[0][0].As<std::string>(), "attendee");
  EXPECT_EQ(*row[0][1].As<std::int64_t>(), 1);

  models::OrganizerQuota quota;
  quota.UserID = user.ID;
  ASSERT_TRUE(store.Create(quota).ok());
  EXPECT_EQ(quota.MonthlyLimit, 10);
  EXPECT_EQ(*Sql("SELECT monthly_limit FROM organizer_quota")[0][0].As<std::int64_t>(), 10);

  models::Conversation conversation;
  // An explicit false doesn't survive the insert: it counts as unset, so the column default of
  // true goes to the row and back into the record.
  conversation.IsActive = false;
  ASSERT_TRUE(store.Create(conversation).ok());
  EXPECT_TRUE(conversation.IsActive);
  EXPECT_EQ(*Sql("SELECT is_active FROM conversations")[0][0].As<std::int64_t>(), 1);

  models::Category category;
  category.Name = "Music";
  ASSERT_TRUE(store.Create(category).ok());
  EXPECT_EQ(category.Color, "#1976d2");
  models::Event event;
  event.UserID = user.ID;
  ASSERT_TRUE(store.Create(event).ok());
  EXPECT_EQ(event.Status, "draft");
}

TEST_F(StoreTest, FirstRowComesInCallerOrderThenByPrimaryKey) {
  auto user = support::MakeUser("o@x.io", "organizer");
  // The limits 3, 1, 2 are inserted in that order, so the lowest id carries 3 while the lowest
  // limit is 1. Key order and monthly_limit order therefore give different first rows.
  for (int days : {3, 1, 2}) {
    models::OrganizerQuota q;
    q.UserID = user.ID;
    q.MonthlyLimit = days;
    q.MonthResetDate = util::Time::Now().AddSeconds(-days * 86400).RoundToMillis();
    ASSERT_TRUE(store.Create(q).ok());
  }
  auto first = store.First<models::OrganizerQuota>(Query().Where("user_id = ?", {user.ID}));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->MonthlyLimit, 3);  // lowest id
  auto ordered = store.First<models::OrganizerQuota>(Query().Where("user_id = ?", {user.ID}).Order("monthly_limit"));
  EXPECT_EQ(ordered->MonthlyLimit, 1);
  auto none = store.First<models::OrganizerQuota>(Query().Where("user_id = ?", {user.ID + 100}));
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(none.error().NotFound());
  EXPECT_EQ(none.error().text, "record not found");
}

TEST_F(StoreTest, KeysGivenAsPathText) {
  auto user = support::MakeUser("k@x.io");
  std::string id = std::to_string(user.ID);
  for (const std::string& found : std::vector<std::string>{id, "000" + id, "+" + id}) {
    EXPECT_TRUE(store.FirstByKey<models::User>(found).ok()) << found;
  }
  // Text that isn't wholly one unsigned number finds nothing, even when it begins with a valid id.
  // The twenty nines exceed the 64-bit maximum 18446744073709551615 and must fail, not wrap.
  for (const std::string& missing : std::vector<std::string>{id + "abc", id + ".0", " " + id, id + " OR 1=1", "-" + id,
                                                              "", "+-" + id, "99999999999999999999"}) {
    auto r = store.FirstByKey<models::User>(missing);
    EXPECT_FALSE(r.ok()) << missing;
  }
}

TEST_F(StoreTest, SoftDeletedRowsDropOutButKeepTheirUniqueKeys) {
  models::Category music;
  music.Name = "Music";
  ASSERT_TRUE(store.Create(music).ok());
  // The empty query adds no condition and the id picks the row. The result counts the rows marked:
  // 1 here, 0 on the repeat, since the filter already hides it.
  auto deleted = store.Delete<models::Category>({}, music.ID);
  ASSERT_TRUE(deleted.ok());
  EXPECT_EQ(*deleted, 1u);
  EXPECT_TRUE(store.Find<models::Category>()->empty());
  EXPECT_EQ(*store.Count<models::Category>(), 0);
  EXPECT_FALSE(store.FirstById<models::Category>(music.ID).ok());
  EXPECT_EQ(*store.Delete<models::Category>({}, music.ID), 0u);  // deleting nothing is not a failure
  auto row = Sql("SELECT deleted_at IS NOT NULL, updated_at = ? FROM categories", {music.UpdatedAt});
  EXPECT_EQ(*row[0][0].As<std::int64_t>(), 1);
  EXPECT_EQ(*row[0][1].As<std::int64_t>(), 1);  // a soft delete leaves the update time alone

  models::Category again;
  again.Name = "Music";
  // The unique key also counts rows marked deleted, so the name stays taken. The rfind at position
  // 0 tests for a prefix.
  auto duplicate = store.Create(again);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().text.rfind("Error 1062 (23000): Duplicate entry 'Music'", 0), 0u) << duplicate.error().text;
}

TEST_F(StoreTest, SaveWritesEveryColumnButNeverRevivesADeletedRow) {
  auto user = support::MakeUser("s@x.io");
  auto event = support::MakeEvent(user.ID, "Before");
  event.Title = "After";
  event.Location = "";
  ASSERT_TRUE(store.Save(event).ok());
  EXPECT_EQ(store.FirstById<models::Event>(event.ID)->Title, "After");
  // A count of changed rows, as MySQL gives by default, could be 0 here, and the save would look
  // like one of a missing row.
  EXPECT_TRUE(store.Save(event).ok());  // identical values still match the row

  ASSERT_TRUE(store.Delete<models::Event>({}, event.ID).ok());
  // The record in memory still looks live. Save has to leave deleted rows out of its match, or the
  // title would change and deleted_at might be cleared.
  event.Title = "Resurrected";
  auto saved = store.Save(event);
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().NotFound());
  auto row = Sql("SELECT title, deleted_at IS NOT NULL FROM events WHERE id = ?", {event.ID});
  EXPECT_EQ(*row[0][0].As<std::string>(), "After");
  EXPECT_EQ(*row[0][1].As<std::int64_t>(), 1);
}

TEST_F(StoreTest, ListQueryCountAndColumnUpdate) {
  auto user = support::MakeUser("l@x.io");
  // Even numbers are published, odd ones draft: E0, E2, E4 against E1, E3. Titles descending give
  // E4, E2, E0; offset 1 skips E4 and limit 2 takes E2 and E0.
  for (int i = 0; i < 5; ++i) support::MakeEvent(user.ID, "E" + std::to_string(i), i % 2 ? "draft" : "published");
  auto page = store.Find<models::Event>(Query().Where("status = ?", {"published"}).Order("title DESC").Limit(2).Offset(1));
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->size(), 2u);
  EXPECT_EQ((*page)[0].Title, "E2");
  EXPECT_EQ((*page)[1].Title, "E0");
  EXPECT_EQ(*store.Count<models::Event>(Query().Where("status = ?", {"draft"})), 2);
  EXPECT_TRUE(store.Find<models::Event>(Query().Limit(0))->empty());

  models::OrganizerQuota quota;
  quota.UserID = user.ID;
  ASSERT_TRUE(store.Create(quota).ok());
  // The third member is an SQL expression whose placeholder takes the second, so the database adds
  // 1 to the stored 0 without a read beforehand.
  auto bumped = store.Update<models::OrganizerQuota>(
      Query().Where("user_id = ?", {user.ID}),
      {{"events_created_this_month", 1, "events_created_this_month + ?"}});
  ASSERT_TRUE(bumped.ok());
  EXPECT_EQ(*bumped, 1u);
  auto after = store.FirstById<models::OrganizerQuota>(quota.ID);
  EXPECT_EQ(after->EventsCreatedThisMonth, 1);
  EXPECT_GE(after->UpdatedAt, quota.UpdatedAt);
}

TEST_F(StoreTest, AssociationsLoadThroughForeignKeysAndStayEmptyOtherwise) {
  auto user = support::MakeUser("r@x.io");
  auto event = support::MakeEvent(user.ID, "Gig");
  models::EventRegistration reg;
  reg.UserID = user.ID;
  reg.EventID = event.ID;
  ASSERT_TRUE(store.Create(reg).ok());
  EXPECT_EQ(reg.Status, "pending");

  // The user's key is set but Load has not run, so the nested user is written in zero form, with
  // id 0 and times in year 1.
  std::string unloaded = models::ToJson(reg);
  EXPECT_NE(unloaded.find(R"("user":{"id":0,"created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z","name":"","email":"","role":"","organizer_status":null,)"),
            std::string::npos) << unloaded;
  EXPECT_EQ(unloaded.find("password"), std::string::npos);
  EXPECT_EQ(unloaded.rfind(R"({"ID":)", 0), 0u);
  EXPECT_NE(unloaded.find(R"("DeletedAt":null,"user_id":)"), std::string::npos);

  std::vector<models::EventRegistration> regs = *store.Find<models::EventRegistration>();
  ASSERT_TRUE(store.Load(regs, &models::EventRegistration::UserID, &models::EventRegistration::User).ok());
  ASSERT_TRUE(store.Load(regs, &models::EventRegistration::EventID, &models::EventRegistration::Event).ok());
  EXPECT_EQ(regs[0].User.Email, "r@x.io");
  EXPECT_EQ(regs[0].Event.Title, "Gig");
}

// A conversation stored without a creator keeps NULL in its column; its JSON
// form writes the unsigned number's zero form, as every other record does.
TEST_F(StoreTest, ConversationWithoutACreatorWritesCreatorIdZero) {
  models::Conversation conversation;
  conversation.Type = "direct";
  ASSERT_TRUE(store.Create(conversation).ok());
  auto read = store.FirstById<models::Conversation>(conversation.ID);
  ASSERT_TRUE(read.ok());
  EXPECT_FALSE(read->CreatedByID.has_value());
  // A row read back and a default-built record must give the same text, so the empty optional
  // turns into 0 when the JSON is written.
  for (const std::string& json : {models::ToJson(*read), models::ToJson(models::Conversation())})
    EXPECT_NE(json.find(R"("name":"","created_by_id":0,"created_by":{"id":0,)"), std::string::npos) << json;
}

TEST_F(StoreTest, StoredTimesComeBackWithMillisecondsInTheLocalZone) {
  auto user = support::MakeUser("t@x.io");
  auto event = support::MakeEvent(user.ID, "Timed");
  // The column keeps three decimals, so 120456789 ns comes back as .120, and the JSON form drops
  // the trailing zero to give .12. FromLocal reads the fields in the process's zone, hence the
  // same clock time with its offset.
  event.FeaturedUntil = util::Time::FromLocal({2024, 3, 5, 14, 7, 9, 120'456'789});
  ASSERT_TRUE(store.Save(event).ok());
  auto read = store.FirstById<models::Event>(event.ID);
  ASSERT_TRUE(read.ok());
  std::string json = models::ToJson(*read);
  // The test script runs in Asia/Kolkata (+05:30); datetime(3) keeps milliseconds.
  EXPECT_NE(json.find(R"("featured_until":"2024-03-05T14:07:09.12+05:30")"), std::string::npos) << json;
}

TEST_F(StoreTest, GuardedInsertWritesOnlyWhileTheGuardingRowQualifies) {
  models::User attendee = support::MakeUser("a@x.io");
  models::User organizer = support::MakeUser("o@x.io", "organizer", "approved");
  // Made with the same defaults as the attendee, so the role condition lets this user through. The
  // deletion is what refuses it: the guard query skips soft-deleted rows.
  models::User gone = support::MakeUser("g@x.io");
  ASSERT_TRUE(store.Delete<models::User>(Query(), gone.ID).ok());
  // Returns the id beside the result, so that a refused insert can be seen to leave it at 0. The
  // guarded name is the event column tied to the guarding row.
  auto create_for = [&](const models::User& owner, std::string_view guarded = "user_id") {
    models::Event event;
    event.UserID = owner.ID;
    event.Title = "t";
    auto created = store.CreateWhere<models::Event, models::User>(
        event, guarded, Query().Where("users.id = ?", {owner.ID}).Where("users.role <> ?", {std::string("organizer")}));
    return std::make_pair(created, event.ID);
  };

  support::CaptureOutput out(1);
  auto [written, id] = create_for(attendee);
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(*written, 1u);
  EXPECT_EQ(store.FirstById<models::Event>(id)->UserID, attendee.ID);
  for (const auto& refused : {organizer, gone}) {
    auto [none, no_id] = create_for(refused);
    ASSERT_TRUE(none.ok()) << refused.Email;
    EXPECT_EQ(*none, 0u) << refused.Email;
    EXPECT_EQ(no_id, 0u) << refused.Email;
  }
  // A refusal is an answer, not a failed statement.
  EXPECT_EQ(out.Finish().find("cannot be null"), std::string::npos);

  // A column that may hold NULL cannot guard: the insert is not sent.
  EXPECT_FALSE(create_for(organizer, "title").first.ok());
  EXPECT_EQ(*store.Count<models::Event>(), 1);
}

TEST_F(StoreTest, TransactionRollsBackEverythingOnFailure) {
  auto user = support::MakeUser("tx@x.io");
  // The callback's false asks for a rollback. The transaction call itself still succeeds, so the
  // outcome is ok with the value false. The insert goes through tx to be part of what is undone.
  auto done = store.Transaction([&](models::Store& tx) {
    models::GuestPermission p;
    p.UserID = user.ID;
    p.Page = "events";
    EXPECT_TRUE(tx.Create(p).ok());
    return false;
  });
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(*done);
  EXPECT_EQ(*store.Count<models::GuestPermission>(), 0);
}

// Two transactions that lock two rows in opposite orders deadlock; the one
// the database ends is run again from the start and both commit.
TEST_F(StoreTest, TransactionEndedByADeadlockRunsAgain) {
  const auto a = support::MakeUser("a@x.io");
  const auto b = support::MakeUser("b@x.io");
  // Makes each thread hold its first row lock before either asks for its second. Without it one
  // transaction could commit before the other starts, and there would be no deadlock.
  std::latch both_hold_one(2);
  std::atomic<int> runs{0};
  auto lock_both = [&](std::uint64_t first, std::uint64_t second, const std::string& name) {
    // Lives outside the callback so that a rerun still sees it set. The latch is at zero by then,
    // and arriving once more would break its precondition.
    bool met = false;
    models::Store own = support::Store();
    return own.Transaction([&](models::Store& tx) {
      ++runs;
      if (!tx.FirstById<models::User>(first, Query().ForUpdate()).ok()) return false;
      if (!met) {  // only the first run waits, so the two runs cross exactly once
        met = true;
        both_hold_one.arrive_and_wait();
      }
      // In the transaction the database ends, this read fails and the callback returns false.
      // Transaction can't take that false as a wish to roll back: it has to notice the deadlock
      // and start over.
      if (!tx.FirstById<models::User>(second, Query().ForUpdate()).ok()) return false;
      return tx.Update<models::User>({}, {{"name", name, ""}}, first).ok();
    });
  };
  models::StoreResult<bool> one = false, two = false;
  std::thread first([&] { one = lock_both(a.ID, b.ID, "one"); });
  std::thread second([&] { two = lock_both(b.ID, a.ID, "two"); });
  first.join();
  second.join();
  ASSERT_TRUE(one.ok() && two.ok());
  EXPECT_TRUE(*one);
  EXPECT_TRUE(*two);
  // Two first runs and one rerun of the ended transaction.
  EXPECT_EQ(runs.load(), 3);
  EXPECT_EQ(store.FirstById<models::User>(a.ID)->Name, "one");
  EXPECT_EQ(store.FirstById<models::User>(b.ID)->Name, "two");
}

TEST_F(StoreTest, PoolReplacesConnectionsTheServerDropped) {
  std::vector<std::int64_t> ids;
  {
    // Holding the leases together forces the pool to hand out a different connection each time.
    // The inner block gives them back before they are killed.
    std::vector<db::Lease> leases;
    for (std::size_t i = 0; i < config::kPoolSize; ++i) {
      auto lease = config::DB->Acquire();
      ASSERT_TRUE(lease.ok());
      auto id = (*lease)->Query("SELECT CONNECTION_ID()", {});
      ASSERT_TRUE(id.ok());
      ids.push_back(static_cast<std::int64_t>(*id->rows[0][0].As<std::uint64_t>()));
      leases.push_back(std::move(lease.value()));
    }
  }
  // A connection of its own, outside the pool, so the KILL statements don't end the session that
  // sends them.
  db::Settings server = config::DatabaseSettingsFromEnv();
  server.name.clear();  // any database: KILL names connections of the whole server
  auto killer = db::Connection::Open(server);
  ASSERT_TRUE(killer.ok());
  for (auto id : ids) (*killer)->ExecText("KILL CONNECTION " + std::to_string(id));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // past the pool's idle check
  for (std::size_t i = 0; i < config::kPoolSize; ++i) {
    EXPECT_TRUE(store.Count<models::User>().ok()) << i;
  }
}

TEST(PoolOutageTest, UnreachableDatabaseFailsFastWithTheDriverText) {
  db::Settings settings = config::DatabaseSettingsFromEnv();
  settings.port = 1;  // nothing listens there
  // Open itself must fail, not the first Acquire. The check stops at the prefix, since the text
  // after the client's connect error 2002 depends on the system.
  auto pool = db::Pool::Open(settings, 2);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error().Text().rfind("Error 2002 (HY000): ", 0), 0u) << pool.error().Text();
}

}  // namespace
