/*
 * Describes the users table once, for the migration, row mapping, insert defaults and JSON form
 * alike. Each Col call appends a column and, unless its key is nullptr, a JSON member holding that
 * column's index, so the order of calls is the order of both.
 */
#include "models/user.h"

namespace models {

const Table<User>& User::Describe() {
  // Built on the first call and kept for the process, so the returned reference stays valid.
  // DEFAULT texts are SQL literals, hence the inner quotes of 'attendee' and the bare null.
  static const Table<User> table = TableBuilder<User>("users")
      .IdAndTimes()
      .Col("name", "name", "longtext", &User::Name)
      .Col("email", "email", "varchar(191)", &User::Email)
      .Col(nullptr, "password", "longtext", &User::Password)
      .Col("role", "role", "varchar(191)", &User::Role, kNone, "'attendee'")
      .Col("organizer_status", "organizer_status", "varchar(191)", &User::OrganizerStatus, kNone, "null")
      .Col("business_name", "business_name", "longtext", &User::BusinessName)
      .Col("business_email", "business_email", "longtext", &User::BusinessEmail)
      .Col("tax_id", "tax_id", "longtext", &User::TaxID)
      .Col("business_doc_url", "business_doc_url", "longtext", &User::BusinessDocURL)
      .Col("approved_at", "approved_at", "datetime(3)", &User::ApprovedAt)
      .Col("suspended_at", "suspended_at", "datetime(3)", &User::SuspendedAt)
      .Col("suspension_reason", "suspension_reason", "longtext", &User::SuspensionReason)
      .Index("idx_users_email", {"email"}, true)
      .Build();
  return table;
}

}  // namespace models
