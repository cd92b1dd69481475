#pragma once
#include <string>

namespace db {

// Where and as whom to connect.
struct Settings {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::string password;
  std::string name;

  bool operator==(const Settings&) const = default;
};

}  // namespace db
