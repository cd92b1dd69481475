/*
 * Holds exactly one of a value or an error in a variant, whose index tells which. Callers test
 * ok() first, since reading the absent side throws std::bad_variant_access.
 */
#pragma once
// Outcome of an operation that can fail: a value, or an error.
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace util {

template <class T, class E>
class Result {
 public:
  // The index picks the side by position, so no conversion between T and E can select the wrong
  // one.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // On a temporary Result the value is moved out, not copied.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

}  // namespace util
