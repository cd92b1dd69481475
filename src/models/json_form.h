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
        // A nullable id column is still an unsigned number: NULL writes its zero form.
        else if constexpr (std::is_same_v<T, std::optional<std::uint64_t>>) w.Uint(v.value_or(0));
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

// The first members of a record's JSON form, up to the key `key` (written),
// whose value the caller then writes, and any members after it.
template <class R>
void WriteJsonUntil(const R& record, std::string_view key, json::Writer& w) {
  const Table<R>& table = R::Describe();
  w.BeginObject();
  for (const JsonMember<R>& m : table.json) {
    w.Key(m.key);
    if (m.key == key) return;
    if (m.column >= 0) WriteMember(record, table.columns[m.column].member, w);
    else m.write(record, w);
  }
}

// A list filled from the database: [] when empty. Once the first record is
// written, room for all of them is reserved from its size, so a long list is
// written without growing (and copying) its buffer again and again.
template <class R>
void WriteJsonList(const std::vector<R>& records, json::Writer& w) {
  w.BeginArray();
  const std::size_t start = w.str().size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    WriteJson(records[i], w);
    if (i == 0 && records.size() > 1) {
      const std::size_t first = w.str().size() - start;
      w.Reserve(w.str().size() + (first + first / 4 + 1) * (records.size() - 1) + 64);
    }
  }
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
  WriteJsonList(records, w);
  return w.Take();
}

}  // namespace models
