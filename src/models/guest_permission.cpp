/*
 * Maps guest page records to the guest_permissions table; the description is built on the first
 * call and shared by later ones.
 */
#include "models/guest_permission.h"

namespace models {

const Table<GuestPermission>& GuestPermission::Describe() {
  static const Table<GuestPermission> table = TableBuilder<GuestPermission>("guest_permissions")
      .StandardHeader()
      .Col("user_id", "user_id", "bigint unsigned", &GuestPermission::UserID)
      .Col("page", "page", "longtext", &GuestPermission::Page)
      .Build();
  return table;
}

}  // namespace models
