#pragma once
// The write of a guest's pages.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/guest_permission.h"
#include "models/store.h"

namespace models {

enum class PagesOutcome { Replaced, UserNotFound, NotWritten, Failed };

// Replaces all of the pages of the live user whose key is the path text with
// the given ones, in list order (repeats and empty texts included). Either
// every change is kept or none. With no pages (the body was refused), only
// the lookup runs: UserNotFound, or else NotWritten.
PagesOutcome ReplaceGuestPages(Store& store, std::string_view user_key,
                               const std::optional<std::vector<std::string>>& pages);

}  // namespace models
