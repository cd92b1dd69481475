#pragma once
#include "models/table_builder.h"

namespace models {

struct Category : Model {
  std::string Name;
  std::string Description;
  std::string Color;  // any text is accepted

  static const Table<Category>& Describe();
};

}  // namespace models
