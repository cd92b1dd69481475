#pragma once
// An administrator's decision on an organizer account.
#include <cstdint>
#include <string>

#include "models/store.h"
#include "models/user.h"
#include "util/time.h"

namespace models {

enum class StatusDecisionOutcome { Decided, UserNotFound, QuotaFailed, Failed };

// Sets the user's organizer status ("approved" also stamps the approval
// and clears a suspension; "suspended" stamps the suspension with the
// reason), filling user with the record as decided. An approval gives the
// user a quota record with the default limit unless one exists. The user's
// row stays locked until the decision is written, so two approvals at once
// create one quota record, and only the status columns are written, so
// the account's own changes made meanwhile are kept. Either all of it is
// written or nothing.
StatusDecisionOutcome DecideOrganizerStatus(Store& store, std::uint64_t user_id, const std::string& status,
                                            const std::string& reason, util::Time now, User& user);

}  // namespace models
