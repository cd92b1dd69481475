#pragma once
// The dashboard's event operations: list, read, create, change, delete, the
// dashboard figures and an organizer's own events with their registrations.
#include "web/context.h"

namespace controllers {

void GetEvents(web::Context& c);           // GET /events
void GetEvent(web::Context& c);            // GET /events/:id
void CreateEvent(web::Context& c);         // POST /events
void UpdateEvent(web::Context& c);         // PUT /events/:id
void DeleteEvent(web::Context& c);         // DELETE /events/:id
void DashboardStats(web::Context& c);      // GET /dashboard
void GetOrganizerEvents(web::Context& c);  // GET /api/organizer/events

}  // namespace controllers
