#pragma once
// The values of the status columns of events, registrations and featuring
// requests. A conversation's type has no fixed values: it is free text
// given by its creator.

namespace models {

namespace event_status {
inline constexpr const char* kDraft = "draft";  // the column default
inline constexpr const char* kPublished = "published";
inline constexpr const char* kCancelled = "cancelled";
}  // namespace event_status

namespace registration_status {
inline constexpr const char* kPending = "pending";  // the column default
inline constexpr const char* kApproved = "approved";
inline constexpr const char* kRejected = "rejected";
}  // namespace registration_status

namespace featuring_status {
inline constexpr const char* kPending = "pending";  // the column default
inline constexpr const char* kApproved = "approved";
inline constexpr const char* kRejected = "rejected";
}  // namespace featuring_status

}  // namespace models
