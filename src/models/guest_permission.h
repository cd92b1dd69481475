/*
 * A stored record that ties one page text to one user id.
 */
#pragma once
#include "models/table_builder.h"

namespace models {

struct GuestPermission : Model {
  std::uint64_t UserID = 0;
  std::string Page;

  static const Table<GuestPermission>& Describe();
};

}  // namespace models
