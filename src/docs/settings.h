#pragma once
// Settings of the API description, from the environment:
//   SWAGGER_HOST    the "host" of the document (default "localhost:8080")
//   SWAGGER_UI_DIR  the swagger-ui-dist package directory holding the
//                   browser's files (default "node_modules/swagger-ui-dist",
//                   relative to the working directory)
#include <optional>
#include <string>

namespace docs {

struct Settings {
  std::string host = "localhost:8080";
  std::string assets_dir = "node_modules/swagger-ui-dist";
};

Settings SettingsFromEnv();

// Why the settings cannot be used, or nullopt when they can. The host goes
// into the document as it stands, so it must be a plain host name or
// address with an optional port.
std::optional<std::string> CheckSettings(const Settings& settings);

}  // namespace docs
