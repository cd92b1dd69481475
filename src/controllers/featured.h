#pragma once
// Featured events: organizers ask for their events to be featured,
// administrators approve (for one calendar month) or reject, and can take an
// event's featured state away.
#include "web/context.h"

namespace controllers {

void RequestFeatureEvent(web::Context& c);     // POST /api/organizer/featured-requests
void GetMyFeaturedRequests(web::Context& c);   // GET /api/organizer/featured-requests
void GetMyFeaturedEvents(web::Context& c);     // GET /api/organizer/featured-events
void GetFeaturedRequests(web::Context& c);     // GET /api/admin/featured-requests
void ApproveFeaturedRequest(web::Context& c);  // PUT /api/admin/featured-requests/:id/approve
void RejectFeaturedRequest(web::Context& c);   // PUT /api/admin/featured-requests/:id/reject
void RemoveFeaturedStatus(web::Context& c);    // DELETE /api/admin/featured-events/:eventID

}  // namespace controllers
