/*
 * Gives steps and handlers a view of one request and gathers their answer in a Response; nothing
 * is sent here. The answering calls all end in Answer, which sets the status and drops any earlier
 * payload, and then store their own. Headers are kept apart from this, so those set by earlier
 * steps survive a replaced answer.
 */
#include "web/context.h"

#include "json/writer.h"
#include "web/url.h"

namespace web {

// The request is held by reference and must outlive this object; the other arguments are owned.
Context::Context(const HttpRequest& request, std::string path, std::string raw_query, std::string peer,
                 std::filesystem::path body_file)
    : request_(request),
      method_(request.method_string()),
      path_(std::move(path)),
      raw_query_(std::move(raw_query)),
      peer_(std::move(peer)),
      body_file_(std::move(body_file)) {}

// The view points into the request's own storage.
std::string_view Context::Header(std::string_view name) const {
  auto it = request_.find(name);
  if (it == request_.end()) return {};
  return it->value();
}

std::string Context::Query(std::string_view key) const {
  // Parsed on the first call and kept, so this const method writes to the object; concurrent calls
  // on one Context need outside locking.
  if (!query_) query_ = ParseQuery(raw_query_);
  for (const auto& [k, v] : *query_)
    if (k == key) return v;
  return {};
}

// The view points into params_, so changing Params() can leave it dangling.
std::string_view Context::Param(std::string_view name) const {
  for (const auto& [k, v] : params_)
    if (k == name) return v;
  return {};
}

void Context::JSON(int status, std::string body) {
  Text(status, "application/json; charset=utf-8", std::move(body));
}

void Context::Error(int status, std::string_view text) {
  JSON(status, json::Object().Set("error", text).Render());
}

void Context::Message(int status, std::string_view text) {
  JSON(status, json::Object().Set("message", text).Render());
}

void Context::Text(int status, std::string_view content_type, std::string body) {
  SetHeader("Content-Type", std::string(content_type));
  Answer(status);
  // Must follow Answer, which clears the body.
  response_.body = std::move(body);
}

void Context::Status(int status) { Answer(status); }

// Sets no Content-Type; the caller adds it with SetHeader.
void Context::File(int status, FileRangeBody::value_type file) {
  Answer(status);
  response_.file = std::move(file);
}

void Context::Stream(int status, std::string_view content_type, StreamProducer next) {
  SetHeader("Content-Type", std::string(content_type));
  Answer(status);
  response_.stream = std::move(next);
}

// The log shows the switch of protocols; the taker writes the actual answer.
void Context::Upgrade(UpgradeHandler take_over) {
  Answer(101);
  response_.upgrade = std::move(take_over);
}

// A later answer replaces an earlier one of any kind (fault recovery does so).
void Context::Answer(int status) {
  response_.status = status;
  // Response::kind() tests upgrade, file and stream before falling back to the body, so one left
  // from an earlier answer would win over the new one.
  response_.body.clear();
  response_.file.reset();
  response_.stream = nullptr;
  response_.upgrade = nullptr;
  answered_ = true;
}

void Context::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : response_.headers) {
    // Names are compared exactly, so callers must keep to one spelling for a header to be
    // replaced.
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  response_.headers.emplace_back(std::move(name), std::move(value));
}

// Keeps earlier fields of the same name, as headers such as Set-Cookie need.
void Context::AddHeader(std::string name, std::string value) {
  response_.headers.emplace_back(std::move(name), std::move(value));
}

void AnswerNotFound(Context& c) { c.Text(404, "text/plain", "404 page not found"); }

}  // namespace web
