#pragma once
// The complete description of the API (OpenAPI 3.0), served as
// "openapi.json" beside the documented "doc.json". Every registered route
// appears in it with its method, path parameters and who may call it, read
// from the route table; purposes, bodies and answers come from the operation
// notes, record schemas from the records' own descriptions.
#include <string>
#include <vector>

#include "web/router.h"

namespace docs {

std::string BuildOpenApi(const std::vector<web::Router::Route>& routes);

// The OpenAPI form of a route pattern: "/events/:id" is "/events/{id}".
std::string OpenApiPath(std::string_view pattern);

}  // namespace docs
