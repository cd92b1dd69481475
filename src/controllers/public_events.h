#pragma once
#include <string_view>

#include "models/query.h"
#include "util/time.h"
#include "web/context.h"

namespace controllers {

// The catalogue's read: published events of owners without an organizer
// status or approved ones, not featured or featured until after `now`,
// featured first; narrowed by a category, a search text in the title or
// description, and to the currently featured ones (empty texts add nothing).
models::Query PublicEventsQuery(std::string_view category, std::string_view search, bool featured_only,
                                util::Time now);

// GET /public/events: the published catalogue, featured events first.
void GetPublicEvents(web::Context& c);
// GET /public/events/:id: one published event.
void GetPublicEvent(web::Context& c);

}  // namespace controllers
