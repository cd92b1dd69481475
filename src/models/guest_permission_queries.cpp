/*
 * Replaces a user's pages by deleting the stored rows and inserting one row per given page, all in
 * one transaction.
 */
#include "models/guest_permission_queries.h"

#include "models/user.h"

namespace models {

PagesOutcome ReplaceGuestPages(Store& store, std::string_view user_key,
                               const std::optional<std::vector<std::string>>& pages) {
  auto user = store.FirstByKey<User>(user_key);
  if (!user.ok()) return PagesOutcome::UserNotFound;
  if (!pages) return PagesOutcome::NotWritten;

  const std::uint64_t user_id = user->ID;
  auto replaced = store.Transaction([&](Store& tx) {
    // The delete has to come before the inserts: it matches on user_id alone, so run afterwards it
    // would take the new rows too.
    if (!tx.Delete<GuestPermission>(Query().Where("user_id = ?", {user_id})).ok()) return false;
    for (const std::string& page : *pages) {
      GuestPermission row;
      row.UserID = user_id;
      row.Page = page;
      if (!tx.Create(row).ok()) return false;
    }
    return true;
  });
  return replaced.ok() && *replaced ? PagesOutcome::Replaced : PagesOutcome::Failed;
}

}  // namespace models
