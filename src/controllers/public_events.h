#pragma once
#include "web/context.h"

namespace controllers {

// GET /public/events: the published catalogue, featured events first.
void GetPublicEvents(web::Context& c);
// GET /public/events/:id: one published event.
void GetPublicEvent(web::Context& c);

}  // namespace controllers
