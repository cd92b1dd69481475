#pragma once
// Moving values between record members and statement values.
#include <type_traits>

#include "db/value.h"
#include "models/table.h"

namespace models {

namespace detail {

template <class T>
T Numeric(const db::Value& v) {
  if (auto p = v.As<std::int64_t>()) return static_cast<T>(*p);
  if (auto p = v.As<std::uint64_t>()) return static_cast<T>(*p);
  if (auto p = v.As<double>()) return static_cast<T>(*p);
  if (auto p = v.As<bool>()) return static_cast<T>(*p);
  return T{};
}

// Assigns a value read from the database; a text is moved, not copied.
template <class T>
void Assign(T& field, db::Value& v) {
  if constexpr (std::is_same_v<T, bool>) field = Numeric<std::int64_t>(v) != 0;
  else if constexpr (std::is_arithmetic_v<T>) field = Numeric<T>(v);
  else if constexpr (std::is_same_v<T, std::string>) field = v.As<std::string>() ? std::move(*v.As<std::string>()) : std::string();
  else if constexpr (std::is_same_v<T, util::Time>) field = v.As<util::Time>() ? *v.As<util::Time>() : util::Time();
  else {  // std::optional<X>
    if (v.IsNull()) {
      field.reset();
    } else {
      typename T::value_type inner{};
      Assign(inner, v);
      field = std::move(inner);
    }
  }
}

template <class T>
db::Value ToValue(const T& field) {
  if constexpr (std::is_same_v<T, util::Time> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return db::Value(field);
  } else {
    return field ? ToValue(*field) : db::Value();
  }
}

template <class T>
bool IsZero(const T& field) {
  if constexpr (std::is_same_v<T, util::Time>) return field.IsZero();
  else if constexpr (std::is_same_v<T, std::string>) return field.empty();
  else if constexpr (std::is_arithmetic_v<T>) return field == T{};
  else return !field.has_value();
}

// The value of a DEFAULT clause literal, for a member of type T.
template <class T>
void AssignDefault(T& field, std::string_view literal) {
  if constexpr (std::is_same_v<T, bool>) field = literal == "true";
  else if constexpr (std::is_integral_v<T>) field = static_cast<T>(std::stoll(std::string(literal)));
  else if constexpr (std::is_floating_point_v<T>) field = std::stod(std::string(literal));
  else if constexpr (std::is_same_v<T, std::string>) {
    if (literal.size() >= 2 && literal.front() == '\'') field = std::string(literal.substr(1, literal.size() - 2));
  }
  // optional members default to null; times have no literal default.
}

}  // namespace detail

// Sets a member from a value; a text value is moved out of v.
template <class R>
void SetMember(R& record, const MemberPtr<R>& member, db::Value& v) {
  std::visit([&](auto ptr) { detail::Assign(record.*ptr, v); }, member);
}
template <class R>
void SetMember(R& record, const MemberPtr<R>& member, db::Value&& v) {
  SetMember(record, member, v);
}

template <class R>
db::Value GetMember(const R& record, const MemberPtr<R>& member) {
  return std::visit([&](auto ptr) { return detail::ToValue(record.*ptr); }, member);
}

template <class R>
bool MemberIsZero(const R& record, const MemberPtr<R>& member) {
  return std::visit([&](auto ptr) { return detail::IsZero(record.*ptr); }, member);
}

template <class R>
void SetMemberDefault(R& record, const MemberPtr<R>& member, std::string_view literal) {
  std::visit([&](auto ptr) { detail::AssignDefault(record.*ptr, literal); }, member);
}

// The record of one row; the row's texts are moved into it.
// Sets a time member (creation and update times) to t.
template <class R>
void SetTimeMember(R& record, const MemberPtr<R>& member, const util::Time& t) {
  std::visit([&](auto ptr) {
    if constexpr (std::is_same_v<std::decay_t<decltype(record.*ptr)>, util::Time>) record.*ptr = t;
  }, member);
}

template <class R>
R RecordFromRow(std::vector<db::Value>& row) {
  const Table<R>& table = R::Describe();
  R record{};
  for (std::size_t i = 0; i < table.columns.size() && i < row.size(); ++i)
    SetMember(record, table.columns[i].member, row[i]);
  return record;
}

}  // namespace models
