#pragma once
// The registration write that keeps "one live registration per user and
// event" across concurrent requests and server instances.
#include <cstdint>
#include <optional>
#include <string>

#include "models/event_registration.h"
#include "models/store.h"

namespace models {

enum class RegisterOutcome { Registered, EventNotOpen, AlreadyRegistered, Failed };
enum class CancelOutcome { Cancelled, NotRegistered, Failed };

// Registers the user for the published event as "pending", filling
// registration. The event's row stays locked from the check to the commit,
// so a second registration of the same user waits and then sees the first.
RegisterOutcome RegisterOnce(Store& store, std::uint64_t user_id, std::uint64_t event_id,
                             EventRegistration& registration);

// Soft-deletes the user's live registrations for the event, whatever the
// event's state. The write is a transaction of its own, so a lock conflict
// with a registration made at the same moment runs it again instead of
// failing it.
CancelOutcome CancelRegistrations(Store& store, std::uint64_t user_id, std::uint64_t event_id);

enum class OwnerCheck { Owner, EventNotFound, NotOwner };

// Whether the live event exists and the caller (none: nobody) owns it.
// Administrators are not exempt: only the owner decides on registrations.
OwnerCheck CheckEventOwner(Store& store, std::uint64_t event_id, std::optional<std::uint64_t> caller);

enum class RegistrationDecisionOutcome { Decided, EventNotFound, NotOwner, RegistrationNotFound, Failed };

// The event's owner sets the status of one of its registrations, whatever it
// was; only the status column is written. registration is the registration
// as decided.
RegistrationDecisionOutcome DecideRegistration(Store& store, std::optional<std::uint64_t> caller,
                                               std::uint64_t event_id, std::uint64_t registration_id,
                                               const std::string& status, EventRegistration& registration);

}  // namespace models
