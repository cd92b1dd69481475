#pragma once
// The complete description of the API (OpenAPI 3.0), served as
// "openapi.json" beside the documented "doc.json". Every registered route
// appears in it with its method, path parameters and who may call it, read
// from the route table; purposes, bodies and answers come from the operation
// notes, record schemas from the records' own descriptions.
#include <string>
#include <vector>

#include "json/writer.h"
#include "web/router.h"

namespace docs {

std::string BuildOpenApi(const std::vector<web::Router::Route>& routes);

// Whether the description lists the route: all but the methods other than
// GET of the API description pages, which only answer 405.
bool IsDescribed(std::string_view method, std::string_view pattern);

// Writes the schema of a type as the operation notes name it
// (docs::BodyFieldNote), also "binary" for a file's bytes and "unsigned32"
// for a path id.
void WriteTypeSchema(json::Writer& w, std::string_view type);

// The OpenAPI form of a route pattern: "/events/:id" is "/events/{id}".
std::string OpenApiPath(std::string_view pattern);

}  // namespace docs
