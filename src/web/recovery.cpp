/*
 * Runs the later steps of a request inside a catch-all, so that an exception leaving them ends in
 * a report on standard error and status 500.
 */
#include "web/recovery.h"

#include <boost/stacktrace.hpp>

#include <exception>
#include <sstream>

#include "util/log.h"
#include "util/time.h"

namespace web {

namespace {

std::string DumpRequest(const Context& c) {
  const HttpRequest& req = c.Request();
  // Beast keeps the version as one number, so 11 is written as 1.1.
  std::string out = std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/" +
                    std::to_string(req.version() / 10) + "." + std::to_string(req.version() % 10) + "\r\n";
  for (const auto& field : req) {
    std::string name(field.name_string());
    // The name is compared without regard to case, so "authorization" is masked too.
    bool secret = boost::beast::iequals(name, "Authorization");
    out += name + ": " + (secret ? std::string("*") : std::string(field.value())) + "\r\n";
  }
  return out;
}

void Report(const Context& c, const std::string& fault) {
  std::ostringstream trace;
  trace << boost::stacktrace::stacktrace();
  std::string stamp = util::FormatLogStamp(util::Time::Now());
  util::WriteStderr("[Recovery] " + stamp.replace(10, 1, " - ") + " panic recovered:\n" + DumpRequest(c) +
                    "\n" + fault + "\n" + trace.str() + "\n");
}

}  // namespace

void RecoverFaults(Context& c, const std::function<void()>& rest) {
  std::string fault;
  try {
    rest();
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown fault";
  }
  Report(c, fault);
  auto& headers = c.response().headers;
  // Only Content-Type is taken off; headers set under other names before the fault stay on the
  // response.
  std::erase_if(headers, [](const auto& h) { return h.first == "Content-Type"; });
  c.Status(500);
}

}  // namespace web
