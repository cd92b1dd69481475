#include "web/context.h"

#include "json/writer.h"
#include "web/url.h"

namespace web {

Context::Context(const HttpRequest& request, std::string path, std::string raw_query, std::string peer)
    : request_(request),
      method_(request.method_string()),
      path_(std::move(path)),
      raw_query_(std::move(raw_query)),
      peer_(std::move(peer)) {}

std::string_view Context::Header(std::string_view name) const {
  auto it = request_.find(name);
  if (it == request_.end()) return {};
  return it->value();
}

std::string Context::Query(std::string_view key) const {
  if (!query_) query_ = ParseQuery(raw_query_);
  for (const auto& [k, v] : *query_)
    if (k == key) return v;
  return {};
}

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
  response_.status = status;
  response_.body = std::move(body);
  answered_ = true;
}

void Context::Status(int status) {
  response_.status = status;
  response_.body.clear();
  answered_ = true;
}

void Context::SetHeader(std::string name, std::string value) {
  for (auto& [k, v] : response_.headers) {
    if (k == name) {
      v = std::move(value);
      return;
    }
  }
  response_.headers.emplace_back(std::move(name), std::move(value));
}

void Context::AddHeader(std::string name, std::string value) {
  response_.headers.emplace_back(std::move(name), std::move(value));
}

}  // namespace web
