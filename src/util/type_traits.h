#pragma once
// Tests on the type of a field: whether it may be absent, whether it is a list.
#include <optional>
#include <type_traits>
#include <vector>

namespace util {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::true_type {};

}  // namespace util
