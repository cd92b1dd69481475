#pragma once
// The API description pages under /swagger/: the document "doc.json", the
// complete description "openapi.json", the page "index.html" and the
// browser's own files.
#include <string>

#include "web/engine.h"

namespace docs {

// Adds GET /swagger/*any (every other method is answered 405). The browser's
// files are read from assets_dir, the swagger-ui-dist package directory.
// Call it after every other route is registered: "openapi.json" describes
// the routes registered up to and including this one.
void AddSwaggerRoute(web::Engine& engine, std::string assets_dir);

}  // namespace docs
