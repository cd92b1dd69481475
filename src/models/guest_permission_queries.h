#pragma once
// The write of a guest's pages.
#include <cstdint>
#include <string>
#include <vector>

#include "models/guest_permission.h"
#include "models/store.h"

namespace models {

enum class PagesOutcome { Replaced, Failed };

// Replaces all of the user's pages with the given ones, in list order
// (repeats and empty texts included). Either every change is kept or none.
PagesOutcome ReplaceGuestPages(Store& store, std::uint64_t user_id, const std::vector<std::string>& pages);

}  // namespace models
