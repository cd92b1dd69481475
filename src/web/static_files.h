#pragma once
// Files from a directory on disk as answers: the content type from the name
// (sniffed from the first bytes otherwise), byte ranges, conditional requests
// on the modification time, and HEAD. Nothing outside the directory can be
// reached, and a directory is never listed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "web/context.h"

namespace web {

// The relative path as names under the directory, joined by "/": empty and
// "." segments dropped. nullopt when it names the directory itself or could
// leave it (a ".." segment), or holds a backslash or NUL byte.
std::optional<std::string> ContainedPath(std::string_view relative);

// Answers with the regular file at `relative` (a decoded path, e.g. "/a.png")
// under `root`. When there is none, `not_found` answers; by default the
// plain-text 404 of an unknown route.
void ServeFile(Context& c, const std::filesystem::path& root, std::string_view relative,
               const Step& not_found = AnswerNotFound);

// A route step serving files under `root` at the path held by the route's
// rest-of-path parameter `param` (e.g. "filepath" for "/uploads/*filepath").
Step StaticFiles(std::filesystem::path root, std::string param);

}  // namespace web
