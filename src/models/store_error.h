/*
 * Gives failed store calls a kind that callers branch on and a text they can pass on; StoreResult
 * carries it in place of the value.
 */
#pragma once
#include <string>

#include "util/result.h"

namespace models {

struct StoreError {
  enum class Kind { NotFound, InvalidKey, Database };
  // Database is the default, so an error that was given only a text never reads as a missing
  // record.
  Kind kind = Kind::Database;
  std::string text;  // "record not found", or the database error text

  bool NotFound() const { return kind == Kind::NotFound; }
};

template <class T>
using StoreResult = util::Result<T, StoreError>;

inline StoreError NotFoundError() { return {StoreError::Kind::NotFound, "record not found"}; }
inline StoreError InvalidKeyError() { return {StoreError::Kind::InvalidKey, "invalid primary key"}; }

}  // namespace models
