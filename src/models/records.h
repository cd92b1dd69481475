#pragma once
// All ten stored records.
#include "models/category.h"
#include "models/conversation.h"
#include "models/event.h"
#include "models/event_registration.h"
#include "models/featured_event_request.h"
#include "models/guest_permission.h"
#include "models/organizer_quota.h"
#include "models/user.h"
