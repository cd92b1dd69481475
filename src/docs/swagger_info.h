#pragma once
// The information record of the API description document and the registry
// that serves documents by instance name.
#include <optional>
#include <string>
#include <vector>

namespace docs {

struct SwaggerInfo {
  std::string Version;
  std::string Host;
  std::string BasePath;
  std::vector<std::string> Schemes;
  std::string Title;
  std::string Description;
  std::string InfoInstanceName;
  std::string SwaggerTemplate;
  std::string LeftDelim;
  std::string RightDelim;

  // The document: the template filled with this record's values. When the
  // template cannot be filled, the template text as it stands.
  std::string ReadDoc() const;
};

// The record of this server's document, with the given "host:port".
SwaggerInfo MakeSwaggerInfo(std::string host);

// Registers the record under its instance name, replacing an earlier one.
void Register(SwaggerInfo info);
// The document registered under the name, filled now; nullopt when none is.
std::optional<std::string> ReadDoc(const std::string& instance_name);

}  // namespace docs
