/*
 * Holds one account as a plain record, with Describe linking its members to columns. It has no
 * DeletedAt member, so the table carries no soft-delete marker.
 */
#pragma once
#include "models/table_builder.h"

namespace models {

struct User {
  std::uint64_t ID = 0;
  util::Time CreatedAt;
  util::Time UpdatedAt;
  std::string Name;
  std::string Email;
  std::string Password;  // the password hash; never written to an answer
  std::string Role;
  // No value is stored as NULL, which is distinct from an empty string.
  std::optional<std::string> OrganizerStatus;
  std::string BusinessName;
  std::string BusinessEmail;
  std::string TaxID;
  std::string BusinessDocURL;
  std::optional<util::Time> ApprovedAt;
  std::optional<util::Time> SuspendedAt;
  std::string SuspensionReason;

  static const Table<User>& Describe();
};

}  // namespace models
