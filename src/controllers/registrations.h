#pragma once
// Registrations for events: joining, cancelling, the caller's joined events,
// and the owner's view and decisions.
#include "web/context.h"

namespace controllers {

void RegisterForEvent(web::Context& c);       // POST /events/:id/register
void CancelRegistration(web::Context& c);     // DELETE /events/:id/cancel-registration
void GetUserJoinedEvents(web::Context& c);    // GET /api/user/joined-events
void GetEventRegistrations(web::Context& c);  // GET /events/:id/registrations
void ApproveRegistration(web::Context& c);    // PUT /events/:id/registrations/:regID/approve
void RejectRegistration(web::Context& c);     // PUT /events/:id/registrations/:regID/reject

}  // namespace controllers
