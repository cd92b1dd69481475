#include "docs/assets.h"

#include <array>

namespace docs {

namespace {

// Only the files the page loads; the package's own sample page and its
// initializer (which point at another API) are not served.
constexpr std::array<std::string_view, 8> kAssetNames = {
    "swagger-ui.css",       "index.css",         "swagger-ui-bundle.js", "swagger-ui-standalone-preset.js",
    "favicon-32x32.png",    "favicon-16x16.png", "oauth2-redirect.html", "oauth2-redirect.js",
};

struct ExtensionType {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array<ExtensionType, 5> kTypes = {{
    {".css", "text/css; charset=utf-8"},
    {".png", "image/png"},
    {".html", "text/html; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".js", "application/javascript; charset=utf-8"},
}};

}  // namespace

std::optional<std::string_view> ContentTypeByExtension(std::string_view name) {
  for (const ExtensionType& t : kTypes)
    if (name.size() > t.extension.size() && name.ends_with(t.extension)) return t.content_type;
  return std::nullopt;
}

std::optional<std::string_view> AssetContentType(std::string_view name) {
  for (std::string_view asset : kAssetNames)
    if (name == asset) return ContentTypeByExtension(name);
  return std::nullopt;
}

}  // namespace docs
