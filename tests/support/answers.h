#pragma once
// The bodies of the standard answers, and reading a JSON answer, for tests.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <string>

#include "json/writer.h"

namespace support {

inline std::string ErrorBody(const std::string& text) { return json::Object().Set("error", text).Render(); }
inline std::string MessageBody(const std::string& text) { return json::Object().Set("message", text).Render(); }

// The answer as a JSON document; the test fails when it is not JSON.
inline rapidjson::Document ParseJson(const std::string& body) {
  rapidjson::Document doc;
  doc.Parse(body.c_str());
  EXPECT_FALSE(doc.HasParseError()) << body;
  return doc;
}

}  // namespace support
