#pragma once
// The values of a user's role, and of an organizer's status.
#include <string_view>

namespace models {

namespace role {
inline constexpr const char* kAdmin = "admin";
inline constexpr const char* kOrganizer = "organizer";
inline constexpr const char* kAttendee = "attendee";  // the column default
inline constexpr const char* kGuest = "guest";
}  // namespace role

// One of the four roles above.
inline bool IsRole(std::string_view text) {
  return text == role::kAdmin || text == role::kOrganizer || text == role::kAttendee || text == role::kGuest;
}

namespace organizer_status {
inline constexpr const char* kPending = "pending";
inline constexpr const char* kApproved = "approved";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kSuspended = "suspended";
}  // namespace organizer_status

// One of the four organizer statuses above.
inline bool IsOrganizerStatus(std::string_view text) {
  return text == organizer_status::kPending || text == organizer_status::kApproved ||
         text == organizer_status::kRejected || text == organizer_status::kSuspended;
}

}  // namespace models
