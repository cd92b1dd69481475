// The migrated schema read back from information_schema: tables, columns
// with types, nullability and defaults, keys and indexes; and a second
// migration changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "config/database.h"
#include "models/migrate.h"
#include "support/test_app.h"

namespace {

using Rows = std::vector<std::vector<db::Value>>;

// Calls support::Port() before it takes a connection, then runs one statement on a lease of its
// own that ends with the call. A failed query records a test failure and gives empty Rows, so a
// caller's loop does nothing and its comparison with a non-empty expectation fails as well. The
// checks are EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns
// void.
Rows Query(const std::string& sql, std::vector<db::Value> params = {}) {
  support::Port();
  auto lease = config::DB->Acquire();
  EXPECT_TRUE(lease.ok());
  auto rows = (*lease)->Query(sql, params);
  EXPECT_TRUE(rows.ok()) << (rows.ok() ? "" : rows.error().Text());
  return rows.ok() ? rows->rows : Rows{};
}

// Keeps SQL NULL apart from the four letters NULL: a NULL value becomes "<null>", while a string
// comes back as it is, without quotes. Other types go through ToSqlLiteral. The expected lists
// rely on this difference, as in "not-null <null>" against "null NULL".
std::string Text(const db::Value& v) {
  if (v.IsNull()) return "<null>";
  if (auto s = v.As<std::string>()) return *s;
  return v.ToSqlLiteral();
}

// "name type nullable default" for each column, in table order.
std::vector<std::string> Columns(const std::string& table) {
  // A table that does not exist gives no rows and so an empty list, which differs from each list
  // expected below.
  std::vector<std::string> out;
  for (const auto& r : Query("SELECT COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, EXTRA "
                             "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
                             "ORDER BY ORDINAL_POSITION",
                             {table})) {
    // A row of user_id, bigint(20) unsigned, NO and a NULL default becomes "user_id bigint(20)
    // unsigned not-null <null>". A text default keeps the quotes that information_schema reports,
    // as in "'draft'".
    std::string line = Text(r[0]) + " " + Text(r[1]) + " " + (Text(r[2]) == "YES" ? "null" : "not-null") + " " +
                       Text(r[3]);
    // The suffix is added only when EXTRA is exactly this word, so a column with another extra
    // attribute gets no mark.
    if (Text(r[4]) == "auto_increment") line += " auto";
    out.push_back(line);
  }
  return out;
}

// Compares whole sets, so a table too many fails just like a missing one, and the order in which
// the server lists them does not matter. A new model table has to be added here.
TEST(SchemaTest, ExactlyTheTenTables) {
  std::set<std::string> tables;
  for (const auto& r : Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"))
    tables.insert(Text(r[0]));
  EXPECT_EQ(tables, (std::set<std::string>{"events", "users", "guest_permissions", "event_registrations",
                                           "categories", "organizer_quota", "featured_event_requests",
                                           "conversations", "conversation_participants", "messages"}));
}

// Compares vectors, so the position of a column counts as well as its type, nullability and
// default. Columns reads them by ORDINAL_POSITION.
TEST(SchemaTest, ColumnsOfEveryTable) {
  // The four leading columns shared by the tables built through with_header. The others are
  // written out in full: users, conversations and conversation_participants have no deleted_at,
  // and messages has it further back, after is_deleted.
  const std::vector<std::string> header = {"id bigint(20) unsigned not-null <null> auto",
                                           "created_at datetime(3) null NULL", "updated_at datetime(3) null NULL",
                                           "deleted_at datetime(3) null NULL"};
  // Works on a copy of header, so one table's columns never leak into the next. For categories it
  // gives the four shared columns, then name, description and color.
  auto with_header = [&](std::vector<std::string> rest) {
    std::vector<std::string> all = header;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  std::map<std::string, std::vector<std::string>> expected = {
      {"users",
       {"id bigint(20) unsigned not-null <null> auto", "created_at datetime(3) null NULL",
        "updated_at datetime(3) null NULL", "name longtext null NULL", "email varchar(191) null NULL",
        "password longtext null NULL", "role varchar(191) null 'attendee'", "organizer_status varchar(191) null NULL",
        "business_name longtext null NULL", "business_email longtext null NULL", "tax_id longtext null NULL",
        "business_doc_url longtext null NULL", "approved_at datetime(3) null NULL",
        "suspended_at datetime(3) null NULL", "suspension_reason longtext null NULL"}},
      {"events",
       with_header({"user_id bigint(20) unsigned not-null <null>", "title longtext null NULL",
                    "description longtext null NULL", "category longtext null NULL", "image longtext null NULL",
                    "date longtext null NULL", "end_date longtext null NULL", "location longtext null NULL",
                    "venue_details longtext null NULL", "agenda longtext null NULL", "attendees bigint(20) null NULL",
                    "status varchar(191) null 'draft'", "is_recurring tinyint(1) null 0",
                    "recurrence_pattern longtext null NULL", "is_featured tinyint(1) null 0",
                    "featured_until datetime(3) null NULL"})},
      {"guest_permissions", with_header({"user_id bigint(20) unsigned null NULL", "page longtext null NULL"})},
      {"event_registrations",
       with_header({"user_id bigint(20) unsigned not-null <null>", "event_id bigint(20) unsigned not-null <null>",
                    "status varchar(191) null 'pending'"})},
      {"categories",
       with_header({"name varchar(191) not-null <null>", "description longtext null NULL",
                    "color varchar(191) null '#1976d2'"})},
      {"organizer_quota",
       with_header({"user_id bigint(20) unsigned not-null <null>", "monthly_limit bigint(20) null 10",
                    "events_created_this_month bigint(20) null 0", "month_reset_date datetime(3) null NULL"})},
      {"featured_event_requests",
       with_header({"event_id bigint(20) unsigned not-null <null>", "organizer_id bigint(20) unsigned not-null <null>",
                    "status varchar(191) null 'pending'", "requested_at datetime(3) null NULL",
                    "approved_at datetime(3) null NULL", "rejection_reason longtext null NULL",
                    "cost_per_month double null 0", "featured_until datetime(3) null NULL"})},
      {"conversations",
       {"id bigint(20) unsigned not-null <null> auto", "created_at datetime(3) null NULL",
        "updated_at datetime(3) null NULL", "type longtext null NULL", "name longtext null NULL",
        "created_by_id bigint(20) unsigned null NULL", "is_active tinyint(1) null 1",
        "last_message_at datetime(3) null NULL", "is_paid_feature tinyint(1) null 0"}},
      {"conversation_participants",
       {"conversation_id bigint(20) unsigned not-null <null>", "user_id bigint(20) unsigned not-null <null>",
        "joined_at datetime(3) null NULL", "last_read_at datetime(3) null NULL"}},
      {"messages",
       {"id bigint(20) unsigned not-null <null> auto", "created_at datetime(3) null NULL",
        "updated_at datetime(3) null NULL", "conversation_id bigint(20) unsigned not-null <null>",
        "sender_id bigint(20) unsigned not-null <null>", "content longtext null NULL",
        "is_deleted tinyint(1) null 0", "deleted_at datetime(3) null NULL", "expires_at datetime(3) null NULL"}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all differing tables, with the
  // table name beside each.
  for (const auto& [table, columns] : expected) EXPECT_EQ(Columns(table), columns) << table;
}

// Renders indexes and foreign keys as one line of text each and compares them as sets, so a
// failure shows the differing entry in readable form.
TEST(SchemaTest, KeysAndIndexes) {
  // "table index unique columns" for every index but the implicit ones of foreign keys.
  std::set<std::string> indexes;
  // STATISTICS has one row per column of an index; grouping folds them into one row per index,
  // with the columns in index order. The doubled backslash reaches SQL as a single one and makes
  // the underscore literal, so the pattern drops just names that begin with "fk_".
  for (const auto& r : Query("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) "
                             "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                             "AND INDEX_NAME NOT LIKE 'fk\\_%' GROUP BY TABLE_NAME, INDEX_NAME, NON_UNIQUE")) {
    // NON_UNIQUE is 0 for a unique index, hence the reversed look of the test. The composite key
    // of the participants table comes out as "conversation_participants PRIMARY unique
    // conversation_id,user_id".
    indexes.insert(Text(r[0]) + " " + Text(r[1]) + " " + (Text(r[2]) == "0" ? "unique" : "plain") + " " + Text(r[3]));
  }
  // Column order inside an entry matters: user_id,month_reset_date and the reverse would be
  // different indexes and different strings.
  std::set<std::string> expected = {
      "events PRIMARY unique id", "users PRIMARY unique id", "guest_permissions PRIMARY unique id",
      "event_registrations PRIMARY unique id", "categories PRIMARY unique id", "organizer_quota PRIMARY unique id",
      "featured_event_requests PRIMARY unique id", "conversations PRIMARY unique id", "messages PRIMARY unique id",
      "conversation_participants PRIMARY unique conversation_id,user_id",
      "users idx_users_email unique email", "organizer_quota idx_user_month unique user_id,month_reset_date",
      "categories uni_categories_name unique name",
      "events idx_events_deleted_at plain deleted_at",
      "guest_permissions idx_guest_permissions_deleted_at plain deleted_at",
      "event_registrations idx_event_registrations_deleted_at plain deleted_at",
      "categories idx_categories_deleted_at plain deleted_at",
      "organizer_quota idx_organizer_quota_deleted_at plain deleted_at",
      "featured_event_requests idx_featured_event_requests_deleted_at plain deleted_at"};
  EXPECT_EQ(indexes, expected);

  std::set<std::string> keys;
  // KEY_COLUMN_USAGE also lists primary and unique keys; those have no referenced table and are
  // filtered out. The join adds the delete and update rules, which that view does not hold.
  for (const auto& r : Query("SELECT k.CONSTRAINT_NAME, k.TABLE_NAME, k.COLUMN_NAME, k.REFERENCED_TABLE_NAME, "
                             "k.REFERENCED_COLUMN_NAME, c.DELETE_RULE, c.UPDATE_RULE "
                             "FROM information_schema.KEY_COLUMN_USAGE k JOIN information_schema.REFERENTIAL_CONSTRAINTS c "
                             "ON c.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND c.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
                             "WHERE k.TABLE_SCHEMA = DATABASE() AND k.REFERENCED_TABLE_NAME IS NOT NULL")) {
    // The delete rule comes before the slash and the update rule after it, as in
    // "messages.sender_id->users.id RESTRICT/RESTRICT".
    keys.insert(Text(r[0]) + " " + Text(r[1]) + "." + Text(r[2]) + "->" + Text(r[3]) + "." + Text(r[4]) + " " +
                Text(r[5]) + "/" + Text(r[6]));
  }
  // Equality also pins which keys are absent: events.user_id, guest_permissions.user_id and both
  // columns of conversation_participants carry no foreign key, so adding one fails here.
  EXPECT_EQ(keys, (std::set<std::string>{
                      "fk_event_registrations_user event_registrations.user_id->users.id RESTRICT/RESTRICT",
                      "fk_event_registrations_event event_registrations.event_id->events.id RESTRICT/RESTRICT",
                      "fk_organizer_quota_user organizer_quota.user_id->users.id RESTRICT/RESTRICT",
                      "fk_featured_event_requests_event featured_event_requests.event_id->events.id RESTRICT/RESTRICT",
                      "fk_featured_event_requests_organizer featured_event_requests.organizer_id->users.id RESTRICT/RESTRICT",
                      "fk_conversations_created_by conversations.created_by_id->users.id RESTRICT/RESTRICT",
                      "fk_conversations_messages messages.conversation_id->conversations.id RESTRICT/RESTRICT",
                      "fk_messages_sender messages.sender_id->users.id RESTRICT/RESTRICT"}));
}

// Takes the columns of events before and after another AutoMigrate and expects the same list,
// order included.
TEST(SchemaTest, MigratingAgainChangesNothing) {
  auto before = Columns("events");
  auto lease = config::DB->Acquire();
  ASSERT_TRUE(lease.ok());
  // AutoMigrate returns an optional error, so an empty result means success. The message on the
  // next check is evaluated only when that check fails, when there is an error to read.
  auto failure = models::AutoMigrate(**lease);
  EXPECT_FALSE(failure.has_value()) << failure->Text();
  // Columns reads through a lease of its own while the one above is still held, so this test uses
  // two connections at once.
  EXPECT_EQ(Columns("events"), before);
}

// Replaces categories by a smaller, older shape with one row in it, migrates, and checks that the
// table reaches the current columns and indexes while the row stays.
TEST(SchemaTest, OlderTableGetsMissingColumnsKeysAndFixedTypesWithoutLosingData) {
  auto lease = config::DB->Acquire();
  ASSERT_TRUE(lease.ok());
  auto& conn = **lease;
  // The switch belongs to the session, so it, the DROP and the CREATE must run on this same
  // connection. With checks off, the server does not refuse the drop over keys that refer to the
  // table.
  ASSERT_TRUE(conn.ExecText("SET FOREIGN_KEY_CHECKS = 0").ok());
  ASSERT_TRUE(conn.ExecText("DROP TABLE categories").ok());
  // Differs from the current model in three ways: name is varchar(50) instead of varchar(191),
  // several columns and the unique index on name are missing, and legacy is a column the model
  // does not have.
  ASSERT_TRUE(conn.ExecText("CREATE TABLE categories (id bigint unsigned AUTO_INCREMENT, name varchar(50) NOT NULL, "
                            "legacy int, PRIMARY KEY (id))").ok());
  ASSERT_TRUE(conn.ExecText("INSERT INTO categories (name, legacy) VALUES ('Kept', 7)").ok());
  // Checks go back on before the migration, so AutoMigrate runs on this session with foreign keys
  // enforced.
  ASSERT_TRUE(conn.ExecText("SET FOREIGN_KEY_CHECKS = 1").ok());

  auto failure = models::AutoMigrate(conn);
  ASSERT_FALSE(failure.has_value()) << failure->Text();

  auto columns = Columns("categories");
  // The order shows how the table was altered in place: id, name and legacy keep their positions
  // and the missing columns follow at the end. The unknown column legacy is kept, not dropped.
  EXPECT_EQ(columns, (std::vector<std::string>{"id bigint(20) unsigned not-null <null> auto",
                                               "name varchar(191) not-null <null>", "legacy int(11) null NULL",
                                               "created_at datetime(3) null NULL", "updated_at datetime(3) null NULL",
                                               "deleted_at datetime(3) null NULL", "description longtext null NULL",
                                               "color varchar(191) null '#1976d2'"}));
  // The row was inserted before the migration, so finding exactly one row named Kept shows that
  // the table was not dropped and built anew.
  auto kept = Query("SELECT name, legacy FROM categories");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Text(kept[0][0]), "Kept");
  // DISTINCT is there because STATISTICS repeats the name of an index for each of its columns.
  auto idx = Query("SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                   "AND TABLE_NAME = 'categories' ORDER BY INDEX_NAME");
  std::set<std::string> names;
  for (const auto& r : idx) names.insert(Text(r[0]));
  EXPECT_EQ(names, (std::set<std::string>{"PRIMARY", "idx_categories_deleted_at", "uni_categories_name"}));
}

// Tables hold any UTF-8 text also in a database whose default character set
// is latin1: each is created with utf8mb4 of its own.
TEST(SchemaTest, TablesAreUtf8mb4WhateverTheDatabaseDefault) {
  db::Settings settings = config::DatabaseSettingsFromEnv();
  const std::string name = "t_schema_test_latin1";
  {
    // With no database name the connection is made to the server alone, since the database to be
    // used does not exist yet.
    settings.name.clear();
    auto server = db::Connection::Open(settings);
    ASSERT_TRUE(server.ok()) << server.error().Text();
    // Removes what an interrupted earlier run may have left, so that CREATE DATABASE does not fail
    // on an existing name.
    ASSERT_TRUE((*server)->ExecText("DROP DATABASE IF EXISTS `" + name + "`").ok());
    ASSERT_TRUE((*server)->ExecText("CREATE DATABASE `" + name + "` CHARACTER SET latin1").ok());
  }
  settings.name = name;
  auto conn = db::Connection::Open(settings);
  ASSERT_TRUE(conn.ok()) << conn.error().Text();
  auto failure = models::AutoMigrate(**conn);
  ASSERT_FALSE(failure.has_value()) << failure->Text();

  // Both queries below name the schema through this one parameter instead of DATABASE().
  const db::Value schema[] = {name};
  auto tables = (*conn)->Query(
      "SELECT TABLE_NAME, TABLE_COLLATION FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?", schema);
  ASSERT_TRUE(tables.ok());
  EXPECT_EQ(tables->rows.size(), 10u);
  // A collation's name begins with its character set, so utf8mb4_general_ci passes and
  // latin1_swedish_ci does not.
  for (const auto& r : tables->rows) EXPECT_TRUE(Text(r[1]).starts_with("utf8mb4_")) << Text(r[0]) << " " << Text(r[1]);
  // A table's collation is merely the default for its columns, so the columns are checked too.
  // Numbers and dates have a NULL character set and are left out.
  auto latin = (*conn)->Query(
      "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? "
      "AND CHARACTER_SET_NAME IS NOT NULL AND CHARACTER_SET_NAME <> 'utf8mb4'", schema);
  ASSERT_TRUE(latin.ok());
  // Each row returned is a column in another character set and is reported by name; an empty
  // result passes.
  for (const auto& r : latin->rows) ADD_FAILURE() << Text(r[0]) << "." << Text(r[1]);

  // CJK and emoji text goes in and comes back unchanged.
  models::Store store(**conn);
  // The two characters take three bytes each and the emoji four. The four-byte one is the real
  // test, because MySQL's older three-byte utf8 cannot hold it.
  const std::string text = "\xe9\x9f\xb3\xe6\xa5\xbd \xf0\x9f\x8e\xb5";  // "音楽 🎵"
  models::Category category;
  category.Name = text;
  ASSERT_TRUE(store.Create(category).ok());
  models::User user;
  user.Email = "u@x.io";
  user.Name = text;
  ASSERT_TRUE(store.Create(user).ok());
  models::Conversation conversation;
  conversation.Name = text;
  // The user is stored first because its ID is needed here and as the message's sender; foreign
  // keys on both columns refuse an unknown user. The message likewise needs the conversation's ID.
  conversation.CreatedByID = user.ID;
  ASSERT_TRUE(store.Create(conversation).ok());
  models::Message message;
  message.ConversationID = conversation.ID;
  message.SenderID = user.ID;
  message.Content = text;
  // The column is datetime(3), so the value is brought to the milliseconds it can hold.
  message.ExpiresAt = util::Time::Now().AddSeconds(3600).RoundToMillis();
  ASSERT_TRUE(store.Create(message).ok());
  EXPECT_EQ(store.FirstById<models::Category>(category.ID).value().Name, text);
  EXPECT_EQ(store.FirstById<models::Message>(message.ID).value().Content, text);
  (*conn)->ExecText("DROP DATABASE `" + name + "`");
}

}  // namespace
