#pragma once
// The JSON form of a stored record: its members in declared order under
// their JSON keys, associations at their place.
#include <string>
#include <vector>

#include "json/writer.h"
#include "models/table.h"

namespace models {

// False for every type; a static_assert on it fails only where instantiated.
template <class T>
inline constexpr bool kUnwritable = false;

template <class R>
void WriteMember(const R& record, const MemberPtr<R>& member, json::Writer& w) {
  std::visit(
      [&](auto ptr) {
        const auto& v = record.*ptr;
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::uint64_t>) w.Uint(v);
        else if constexpr (std::is_same_v<T, std::int64_t>) w.Int(v);
        else if constexpr (std::is_same_v<T, double>) w.Double(v);
        else if constexpr (std::is_same_v<T, bool>) w.Bool(v);
        else if constexpr (std::is_same_v<T, std::string>) w.String(v);
        else if constexpr (std::is_same_v<T, util::Time>) w.Time(v);
        else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) v ? w.Uint(*v) : w.Null();
        else if constexpr (std::is_same_v<T, std::optional<std::string>>) v ? w.String(*v) : w.Null();
        else if constexpr (std::is_same_v<T, std::optional<util::Time>>) v ? w.Time(*v) : w.Null();
        else static_assert(kUnwritable<T>, "a record member of this type has no JSON form");
      },
      member);
}

template <class R>
void WriteJson(const R& record, json::Writer& w) {
  const Table<R>& table = R::Describe();
  w.BeginObject();
  for (const JsonMember<R>& m : table.json) {
    w.Key(m.key);
    if (m.column >= 0) WriteMember(record, table.columns[m.column].member, w);
    else m.write(record, w);
  }
  w.EndObject();
}

// A list filled from the database: [] when empty.
template <class R>
void WriteJsonList(const std::vector<R>& records, json::Writer& w) {
  w.BeginArray();
  for (const R& r : records) WriteJson(r, w);
  w.EndArray();
}

// A list association: null when it was never loaded.
template <class R>
void WriteJsonList(const std::optional<std::vector<R>>& records, json::Writer& w) {
  if (records) WriteJsonList(*records, w);
  else w.Null();
}

template <class R>
std::string ToJson(const R& record) {
  json::Writer w;
  WriteJson(record, w);
  return w.Take();
}

template <class R>
std::string ToJson(const std::vector<R>& records) {
  json::Writer w;
  w.Reserve(records.size() * 512 + 2);  // a typical record's size, to spare regrowth
  WriteJsonList(records, w);
  return w.Take();
}

}  // namespace models
