/*
 * Keeps description records in one process-wide map and turns them into document text on request.
 * Registering stores only the record; its template is filled anew on each read, so a record must
 * be registered before a lookup by name can find it. A mutex guards the map.
 */
#include "docs/swagger_info.h"

#include <map>
#include <mutex>

#include "docs/doc_template.h"
#include "docs/template_fill.h"

namespace docs {

namespace {

std::string LineBreaksEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, SwaggerInfo, std::less<>> docs;
};

Registry& TheRegistry() {
  // Constructed on first use, which the language makes thread-safe, so callers need no set-up
  // step.
  static Registry registry;
  return registry;
}

}  // namespace

std::string SwaggerInfo::ReadDoc() const {
  // Done before filling, because the template's "escape" leaves line breaks alone and a raw one is
  // not valid inside a JSON string.
  const std::string description = LineBreaksEscaped(Description);
  auto lookup = [&](std::string_view field) -> std::optional<TemplateValue> {
    if (field == "Version") return Version;
    if (field == "Host") return Host;
    if (field == "BasePath") return BasePath;
    if (field == "Schemes") return Schemes;
    if (field == "Title") return Title;
    if (field == "Description") return description;
    return std::nullopt;
  };
  std::optional<std::string> filled = FillTemplate(SwaggerTemplate, LeftDelim, RightDelim, lookup);
  return filled ? *filled : SwaggerTemplate;
}

SwaggerInfo MakeSwaggerInfo(std::string host) {
  SwaggerInfo info;
  info.Version = "1.0";
  info.Host = std::move(host);
  info.BasePath = "/";
  info.Title = "Event Management API";
  info.Description = "Plazaport Backend API";
  info.InfoInstanceName = "swagger";
  info.SwaggerTemplate = std::string(kDocTemplate);
  info.LeftDelim = "{{";
  info.RightDelim = "}}";
  return info;
}

void Register(SwaggerInfo info) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  // The key is a separate copy, so moving the record into the map cannot disturb it.
  std::string name = info.InfoInstanceName;
  registry.docs.insert_or_assign(std::move(name), std::move(info));
}

std::optional<std::string> ReadDoc(const std::string& instance_name) {
  Registry& registry = TheRegistry();
  std::unique_lock lock(registry.mutex);
  auto it = registry.docs.find(instance_name);
  if (it == registry.docs.end()) return std::nullopt;
  // Copied under the lock so that the filling runs without it, even if another thread replaces the
  // record meanwhile.
  SwaggerInfo info = it->second;
  lock.unlock();
  return info.ReadDoc();
}

}  // namespace docs
