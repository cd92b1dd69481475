/*
 * Holds one SQL value in a variant whose alternative also records its type. The constructors are
 * implicit, so plain C++ values can be passed where a Value is wanted; integers widen to 64 bits
 * and keep their signedness.
 */
#pragma once
// A value bound to, or read from, a statement.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "util/time.h"

namespace db {

// Comparing variants needs an equality for each alternative. Two Nulls are equal here, unlike NULL
// = NULL in SQL.
struct Null {
  friend bool operator==(Null, Null) { return true; }
};

class Value {
 public:
  using Variant = std::variant<Null, std::int64_t, std::uint64_t, double, bool, std::string, util::Time>;

  Value() = default;  // NULL
  Value(std::nullptr_t) {}
  Value(Null) {}
  Value(int v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(unsigned long long v) : v_(static_cast<std::uint64_t>(v)) {}
  Value(double v) : v_(v) {}
  Value(bool v) : v_(v) {}
  // Without this overload a string literal would become a bool, since that built-in conversion
  // wins over one to string_view. s must not be null.
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(util::Time t) : v_(t) {}

  bool IsNull() const { return std::holds_alternative<Null>(v_); }
  const Variant& get() const { return v_; }
  // Matches the exact alternative: asking Value(1u) for std::int64_t gives nullptr.
  template <class T>
  const T* As() const { return std::get_if<T>(&v_); }
  template <class T>
  T* As() { return std::get_if<T>(&v_); }

  // The value as an SQL literal, for diagnostics only (statements always
  // bind values as parameters).
  std::string ToSqlLiteral() const;

  // The type counts too: Value(1) and Value(1u) differ.
  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

}  // namespace db
