#pragma once
// The last check on every answer: no header may carry a line break or a NUL
// byte, which would let text from a request start a header line of its own.
#include <string_view>

#include "web/context.h"

namespace web {

// An answer with such a header becomes a 500 with an empty body, and a line
// naming the header and the request goes to standard error.
void GuardHeaders(Response& response, std::string_view method, std::string_view target);

}  // namespace web
