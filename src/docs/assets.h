#pragma once
// The API browser's own files (Swagger UI's styles, scripts and icons), served
// from its package directory under their usual names.
#include <optional>
#include <string_view>

namespace docs {

// The content type of a browser file by its name; nullopt for a name that is
// not one of the browser's files.
std::optional<std::string_view> AssetContentType(std::string_view name);

// The content type for a file name's extension: ".css", ".png", ".html",
// ".json", ".js"; nullopt for any other.
std::optional<std::string_view> ContentTypeByExtension(std::string_view name);

}  // namespace docs
