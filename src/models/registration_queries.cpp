/*
 * Registers users for events, cancels their registrations and lets an event's owner decide on
 * them. Registering and cancelling each run in a transaction and report success only after the
 * commit. A decision opens no transaction: it checks the owner, reads the registration and saves
 * its status in separate steps.
 */
#include "models/registration_queries.h"

#include "models/event_queries.h"
#include "models/statuses.h"

namespace models {

RegisterOutcome RegisterOnce(Store& store, std::uint64_t user_id, std::uint64_t event_id,
                             EventRegistration& registration) {
  RegisterOutcome outcome = RegisterOutcome::Failed;
  auto committed = store.Transaction([&](Store& tx) {
    outcome = RegisterOutcome::Failed;
    // The event must meet the Published() conditions as well as have this id. Its row lock makes
    // registrations for one event take turns, so two requests by the same user cannot both pass
    // the check below.
    auto event = tx.FirstById<Event>(event_id, Published().ForUpdate());
    if (!event.ok()) {
      outcome = RegisterOutcome::EventNotOpen;
      return false;
    }
    // A plain read after the lock: its snapshot starts now, so it sees a
    // registration that a request holding the lock before us committed.
    Query mine;
    mine.Where("user_id = ? AND event_id = ?", {user_id, event_id});
    // Only a not-found result lets the registration go on. Any other read error gives Failed,
    // because it does not show that the user is unregistered.
    if (auto existing = tx.First<EventRegistration>(mine); existing.ok() || !existing.error().NotFound()) {
      outcome = existing.ok() ? RegisterOutcome::AlreadyRegistered : RegisterOutcome::Failed;
      return false;
    }
    // Clears what the caller left in the record, so that only the fields set here and the defaults
    // are inserted.
    registration = EventRegistration{};
    registration.UserID = user_id;
    registration.EventID = event_id;
    registration.Status = registration_status::kPending;
    if (!tx.Create(registration).ok()) return false;
    outcome = RegisterOutcome::Registered;
    return true;
  });
  // Registered is set before the commit, so it is lowered to Failed when the commit fails; the
  // other outcomes stand.
  if (!committed.ok() || !*committed) return outcome == RegisterOutcome::Registered ? RegisterOutcome::Failed : outcome;
  return RegisterOutcome::Registered;
}

CancelOutcome CancelRegistrations(Store& store, std::uint64_t user_id, std::uint64_t event_id) {
  std::uint64_t cancelled = 0;
  auto committed = store.Transaction([&](Store& tx) {
    auto deleted = tx.Delete<EventRegistration>(Query().Where("user_id = ? AND event_id = ?", {user_id, event_id}));
    if (!deleted.ok()) return false;
    // Kept outside the body for use after the commit. Deleting no rows still commits: 2 rows give
    // Cancelled, 0 give NotRegistered.
    cancelled = *deleted;
    return true;
  });
  if (!committed.ok() || !*committed) return CancelOutcome::Failed;
  return cancelled > 0 ? CancelOutcome::Cancelled : CancelOutcome::NotRegistered;
}

OwnerCheck CheckEventOwner(Store& store, std::uint64_t event_id, std::optional<std::uint64_t> caller) {
  auto event = store.FirstById<Event>(event_id);
  if (!event.ok()) return OwnerCheck::EventNotFound;
  // A missing caller is NotOwner; testing caller first also keeps an empty optional from being
  // dereferenced.
  return caller && event->UserID == *caller ? OwnerCheck::Owner : OwnerCheck::NotOwner;
}

RegistrationDecisionOutcome DecideRegistration(Store& store, std::optional<std::uint64_t> caller,
                                               std::uint64_t event_id, std::uint64_t registration_id,
                                               const std::string& status, EventRegistration& registration) {
  switch (CheckEventOwner(store, event_id, caller)) {
    case OwnerCheck::EventNotFound:
      return RegistrationDecisionOutcome::EventNotFound;
    case OwnerCheck::NotOwner:
      return RegistrationDecisionOutcome::NotOwner;
    case OwnerCheck::Owner:
      break;
  }
  // The event condition ties the registration to the event whose owner was just checked. Without
  // it, the owner of event 1 could decide a registration for event 2 by passing its id.
  auto found = store.FirstById<EventRegistration>(registration_id, Query().Where("event_id = ?", {event_id}));
  if (!found.ok()) return RegistrationDecisionOutcome::RegistrationNotFound;
  registration = std::move(*found);
  registration.Status = status;
  // Writes the status column alone. A registration that disappeared after the read is reported as
  // not found, and registration already carries the new status even when the save fails.
  if (auto saved = store.SaveColumns(registration, {"status"}); !saved.ok()) {
    return saved.error().NotFound() ? RegistrationDecisionOutcome::RegistrationNotFound
                                    : RegistrationDecisionOutcome::Failed;
  }
  return RegistrationDecisionOutcome::Decided;
}

}  // namespace models
