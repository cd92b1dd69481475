/*
 * Derives an OpenAPI schema for each stored record from the table description that R::Describe()
 * returns, so columns needn't be listed again by hand. ForEachRecord names the records, and
 * WriteRecordSchema goes through the JSON members of one and picks a fixed value set, a column's
 * C++ type or an association for each. What the types can't tell is kept in three lookups keyed by
 * "Record.key": associations, value sets and server-owned keys. Conversations are written a second
 * time as a summary without their lists, which keeps the schemas free of cycles.
 */
#include "docs/record_schemas.h"

#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <type_traits>

#include "docs/openapi.h"
#include "models/records.h"
#include "util/type_traits.h"

namespace docs {

namespace {

// The schema that each association's key refers to: a record, or a list of
// records ("[]" after the name).
const std::map<std::string, std::string, std::less<>>& AssociationSchemas() {
  // Message.conversation points to the summary on purpose: Conversation lists messages, so a
  // reference back to Conversation would close a circle. The keys must match the record name given
  // in ForEachRecord and the member's JSON key.
  static const std::map<std::string, std::string, std::less<>> schemas = {
      {"EventRegistration.user", "User"},      {"EventRegistration.event", "Event"},
      {"OrganizerQuota.user", "User"},         {"FeaturedEventRequest.event", "Event"},
      {"FeaturedEventRequest.organizer", "User"}, {"Conversation.created_by", "User"},
      {"Conversation.participants", "User[]"}, {"Conversation.messages", "Message[]"},
      {"Message.conversation", "ConversationSummary"}, {"Message.sender", "User"},
  };
  return schemas;
}

// Keys whose texts the server keeps to a fixed set, with the set's name
// (see docs::BodyFieldNote).
const std::map<std::string, std::string, std::less<>>& ValueSets() {
  // The names on the right go to WriteTypeSchema, where a final "?" means nullable. One that isn't
  // a value set there would be taken for a schema reference.
  static const std::map<std::string, std::string, std::less<>> sets = {
      {"User.role", "role"},
      {"User.organizer_status", "organizer_status?"},
      {"EventRegistration.status", "registration_status"},
      {"FeaturedEventRequest.status", "featuring_status"},
  };
  return sets;
}

// Keys the server sets itself and ignores in a body, beyond every record's
// id and times.
bool ReadOnly(std::string_view record, std::string_view key) {
  // These need the record's name because the same key may be an ordinary input elsewhere; the
  // names in `times` hold for whichever record has them.
  static const std::set<std::string, std::less<>> owned = {"Event.user_id", "Event.is_featured",
                                                           "Event.featured_until"};
  static const std::set<std::string, std::less<>> times = {"ID",         "CreatedAt",  "UpdatedAt",
                                                           "DeletedAt",  "id",         "created_at",
                                                           "updated_at", "deleted_at"};
  return times.contains(key) ||
         owned.contains(std::string(record) + "." + std::string(key));
}

using util::IsOptional;

// What a C++ member type looks like in a schema. A null format leaves the key out, and
// unsigned_integer adds a minimum of 0.
struct ValueType {
  const char* type;
  const char* format = nullptr;
  bool unsigned_integer = false;
};

// Matches exact types, so a member of another integer width doesn't slip through as int64. The
// final static_assert depends on T and thus fires just when an unlisted type is used, turning a
// new kind of member into a build error.
template <class T>
constexpr ValueType ValueTypeOf() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return {"integer", "int64", true};
  else if constexpr (std::is_same_v<T, std::int64_t>) return {"integer", "int64"};
  else if constexpr (std::is_same_v<T, double>) return {"number", "double"};
  else if constexpr (std::is_same_v<T, bool>) return {"boolean"};
  else if constexpr (std::is_same_v<T, std::string>) return {"string"};
  else if constexpr (std::is_same_v<T, util::Time>) return {"string", "date-time"};
  else static_assert(!sizeof(T), "a record member type the API description cannot describe");
}

// Takes the bare value type; whether the member was optional arrives separately as `nullable`.
void WriteValueType(json::Writer& w, ValueType type, bool nullable, bool read_only) {
  w.BeginObject();
  if (read_only) {
    w.Key("readOnly");
    w.Bool(true);
  }
  w.Key("type");
  w.String(type.type);
  if (type.format) {
    w.Key("format");
    w.String(type.format);
  }
  if (type.unsigned_integer) {
    w.Key("minimum");
    w.Int(0);
  }
  if (nullable) {
    w.Key("nullable");
    w.Bool(true);
  }
  w.EndObject();
}

// The variant holds a pointer to a member, and its type alone is enough: declval is never
// evaluated, so no record is created. A std::optional<util::Time> member comes out as a nullable
// date-time string.
template <class R>
void WriteColumnSchema(json::Writer& w, const models::MemberPtr<R>& member, bool read_only) {
  std::visit(
      [&w, read_only](auto R::*ptr) {
        using T = std::remove_cvref_t<decltype(std::declval<R&>().*ptr)>;
        if constexpr (IsOptional<T>::value) {
          WriteValueType(w, ValueTypeOf<typename IsOptional<T>::Inner>(), true, read_only);
        } else {
          WriteValueType(w, ValueTypeOf<T>(), false, read_only);
        }
      },
      member);
}

// "User" gives a bare $ref. "User[]" gives a nullable array with the $ref inside "items", which is
// why that inner object is opened before the $ref and closed after it.
void WriteReference(json::Writer& w, std::string_view schema) {
  const bool list = schema.ends_with("[]");
  if (list) schema.remove_suffix(2);
  w.BeginObject();
  if (list) {
    w.Key("type");
    w.String("array");
    w.Key("nullable");
    w.Bool(true);
    w.Key("items");
    w.BeginObject();
  }
  w.Key("$ref");
  w.String("#/components/schemas/" + std::string(schema));
  if (list) w.EndObject();
  w.EndObject();
}

// A list association of a nested record, which is never loaded there.
void WriteUnloadedList(json::Writer& w) {
  w.BeginObject();
  w.Key("type");
  w.String("array");
  w.Key("nullable");
  w.Bool(true);
  w.Key("description");
  w.String("Not loaded in a nested record: null");
  // OpenAPI requires "items" for an array, so a plain object stands in without naming the record.
  w.Key("items");
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.EndObject();
  w.EndObject();
}

// The record's schema under `name`; `summary` names the schema of the same
// record nested in another one, whose list associations are left unloaded
// (so no schema refers back to itself).
template <class R>
void WriteRecordSchema(json::Writer& w, const std::string& name, const std::string& summary = "") {
  const models::Table<R>& table = R::Describe();
  // The summary changes the schema's name alone; `name` still builds the lookup keys below, so
  // ConversationSummary uses the entries of "Conversation".
  w.Key(summary.empty() ? name : summary);
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("description");
  w.String((summary.empty() ? "A stored record (table \"" : "A stored record nested in another (table \"") +
           std::string(table.name) + "\"), members in this order.");
  w.Key("required");
  w.BeginArray();
  // Nullable members are listed as well: "required" is about the key being there, not about its
  // value.
  for (const auto& member : table.json) w.String(member.key);
  w.EndArray();
  w.Key("properties");
  w.BeginObject();
  for (const auto& member : table.json) {
    w.Key(member.key);
    const std::string key = name + "." + member.key;
    // Comes before the column test because a member with a column would otherwise be described by
    // its C++ type, losing the enum.
    if (auto set = ValueSets().find(key); set != ValueSets().end()) {
      WriteTypeSchema(w, set->second);
      continue;
    }
    // A column of 0 or more is an index into table.columns; a negative one marks a member without
    // a column, such as an association.
    if (member.column >= 0) {
      WriteColumnSchema<R>(w, table.columns[static_cast<std::size_t>(member.column)].member,
                           ReadOnly(name, member.key));
      continue;
    }
    auto schema = AssociationSchemas().find(key);
    // In the summary "Conversation.messages" maps to "Message[]" and is written as unloaded, while
    // "Conversation.created_by" maps to "User" and keeps its reference.
    if (!summary.empty() && schema != AssociationSchemas().end() && schema->second.ends_with("[]")) {
      WriteUnloadedList(w);
    } else if (schema != AssociationSchemas().end()) {
      WriteReference(w, schema->second);
    } else {
      // An empty schema admits any value. It keeps the document valid for an association missing
      // from the table, which CollectUndescribed reports.
      w.BeginObject();
      w.EndObject();
    }
  }
  w.EndObject();
  w.EndObject();
}

// Tests for a missing column and a missing table entry, the case in which WriteRecordSchema falls
// back to an empty schema.
template <class R>
void CollectUndescribed(const std::string& name, std::vector<std::string>& out) {
  for (const auto& member : R::Describe().json) {
    std::string key = name + "." + member.key;
    if (member.column < 0 && !AssociationSchemas().contains(key)) out.push_back(key);
  }
}

// Calls f.template operator()<Record>(name) for each stored record.
template <class F>
void ForEachRecord(F&& f) {
  // A new record has to be added here to get a schema and to be checked for undescribed
  // associations. The string becomes the schema's name and the first part of the lookup keys.
  f.template operator()<models::Event>("Event");
  f.template operator()<models::User>("User");
  f.template operator()<models::GuestPermission>("GuestPermission");
  f.template operator()<models::EventRegistration>("EventRegistration");
  f.template operator()<models::Category>("Category");
  f.template operator()<models::OrganizerQuota>("OrganizerQuota");
  f.template operator()<models::FeaturedEventRequest>("FeaturedEventRequest");
  f.template operator()<models::Conversation>("Conversation");
  f.template operator()<models::ConversationParticipant>("ConversationParticipant");
  f.template operator()<models::Message>("Message");
}

}  // namespace

void WriteRecordSchemas(json::Writer& w) {
  ForEachRecord([&w]<class R>(const std::string& name) { WriteRecordSchema<R>(w, name); });
  // Supplies the schema that Message.conversation refers to; without this call that reference
  // would have no target.
  WriteRecordSchema<models::Conversation>(w, "Conversation", "ConversationSummary");
}

// Writes no schema, so it can run apart from the document, for instance to check the lookup table
// after a record gains an association.
std::vector<std::string> UndescribedAssociations() {
  std::vector<std::string> out;
  ForEachRecord([&out]<class R>(const std::string& name) { CollectUndescribed<R>(name, out); });
  return out;
}

}  // namespace docs
