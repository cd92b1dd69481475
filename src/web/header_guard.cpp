/*
 * Swaps the whole response for a bare 500 when a header could break the header block: a line break
 * inside a value would otherwise begin a new header line.
 */
#include "web/header_guard.h"

#include "util/log.h"
#include "web/request_log.h"

namespace web {

namespace {

// The explicit length 3 keeps the NUL in the set.
bool Clean(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace

void GuardHeaders(Response& response, std::string_view method, std::string_view target) {
  for (const auto& [name, value] : response.headers) {
    if (Clean(name) && Clean(value)) continue;
    util::Log("Refused an answer whose header " + QuoteForLog(name) + " holds a line break or NUL byte, to " +
              std::string(method) + " " + QuoteForLog(target) + "; answered 500 instead");
    Response refused;
    refused.status = 500;
    refused.close = response.close;
    response = std::move(refused);
    return;
  }
}

}  // namespace web
