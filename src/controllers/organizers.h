#pragma once
// Organizer administration: the list, one organizer's profile and events,
// and the decision on an organizer's status.
#include "web/context.h"

namespace controllers {

void GetOrganizers(web::Context& c);           // GET /api/admin/organizers
void GetOrganizerDetails(web::Context& c);     // GET /api/admin/organizers/:id
void UpdateOrganizerStatus(web::Context& c);   // PUT /api/admin/organizers/:id/status
void GetOrganizerEventsList(web::Context& c);  // GET /api/admin/organizers/:id/events

}  // namespace controllers
