/*
 * Turns the table description of each record type into a plain db::TableSchema and hands the list
 * to the migration, so the tables are shaped by the same descriptions that the records provide.
 */
#include "models/migrate.h"

#include "db/migration.h"
#include "models/records.h"

namespace models {

namespace {

template <class R>
db::TableSchema SchemaOf() {
  const Table<R>& t = R::Describe();
  db::TableSchema s;
  s.name = t.name;
  for (const auto& c : t.columns) {
    // Each test picks one bit out of the flags, so a column with only kNotNull set gives true,
    // false, false. A null default_sql becomes an empty text.
    s.columns.push_back(db::ColumnSchema{c.name, c.sql_type, c.default_sql ? c.default_sql : "",
                                         (c.flags & kNotNull) != 0, (c.flags & kPrimaryKey) != 0,
                                         (c.flags & kAutoIncrement) != 0});
  }
  for (const auto& i : t.indexes)
    s.indexes.push_back(db::IndexSchema{i.name, {i.columns.begin(), i.columns.end()}, i.unique, i.constraint});
  for (const auto& f : t.foreign_keys) s.foreign_keys.push_back(db::ForeignKeySchema{f.name, f.column, f.references});
  return s;
}

}  // namespace

// The list is kept by hand: a new record type gets its table only once it is added here, behind
// the tables it references.
std::vector<db::TableSchema> AllTableSchemas() {
  // Conversation's foreign key on messages is declared by its Messages list
  // but sits on the messages table.
  return {SchemaOf<Event>(),
          SchemaOf<User>(),
          SchemaOf<GuestPermission>(),
          SchemaOf<EventRegistration>(),
          SchemaOf<Category>(),
          SchemaOf<OrganizerQuota>(),
          SchemaOf<FeaturedEventRequest>(),
          SchemaOf<Conversation>(),
          SchemaOf<ConversationParticipant>(),
          SchemaOf<Message>()};
}

std::optional<db::Error> AutoMigrate(db::Connection& conn) {
  return db::MigrateTables(conn, AllTableSchemas());
}

}  // namespace models
