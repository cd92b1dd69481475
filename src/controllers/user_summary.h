#pragma once
// The four-key account summary that several answers carry:
// {"email":...,"id":...,"name":...,"role":...}.
#include "json/writer.h"
#include "models/user.h"

namespace controllers {

json::Object UserSummary(const models::User& user);

}  // namespace controllers
