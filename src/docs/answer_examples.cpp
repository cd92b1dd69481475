/*
 * Parses an OpenAPI document, walks its paths, operations, responses and media types, and adds an
 * example built from the schema where a success answer lacks one. ExampleOf does the building by
 * recursion, following references through Resolve. New values are allocated from the document's
 * own allocator, so they live as long as the tree they are added to, which is then written back to
 * text.
 */
#include "docs/answer_examples.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace docs {

namespace {

using rapidjson::Value;
using Allocator = rapidjson::Document::AllocatorType;

// Bounds the recursion, as a schema may refer back to itself; beyond this depth the example is
// null.
constexpr int kMaxDepth = 16;

// Follows a local reference by name: "#/components/schemas/Event" looks up "Event". A schema
// without a reference is returned as it is; nullptr means the reference points elsewhere or to an
// unknown name.
const Value* Resolve(const Value& document, const Value& schema) {
  if (!schema.IsObject() || !schema.HasMember("$ref") || !schema["$ref"].IsString()) return &schema;
  std::string_view ref = schema["$ref"].GetString();
  constexpr std::string_view prefix = "#/components/schemas/";
  if (!ref.starts_with(prefix)) return nullptr;
  const Value& schemas = document["components"]["schemas"];
  std::string name(ref.substr(prefix.size()));
  auto found = schemas.FindMember(name.c_str());
  return found == schemas.MemberEnd() ? nullptr : &found->value;
}

Value ExampleOf(const Value& document, const Value& given, Allocator& a, int depth) {
  const Value* schema = Resolve(document, given);
  if (!schema || !schema->IsObject() || depth > kMaxDepth) return Value();
  // An example written in the schema wins over anything derived from its type.
  if (schema->HasMember("example")) return Value((*schema)["example"], a);
  if (schema->HasMember("allOf") && (*schema)["allOf"].IsArray() && !(*schema)["allOf"].Empty()) {
    return ExampleOf(document, (*schema)["allOf"][0], a, depth + 1);
  }
  if (schema->HasMember("enum")) {
    // Null and empty entries make poor examples and are passed over: ["", "open"] gives "open". If
    // nothing else is left, the type decides below.
    for (const Value& v : (*schema)["enum"].GetArray())
      if (!v.IsNull() && !(v.IsString() && v.GetStringLength() == 0)) return Value(v, a);
  }
  // A schema that names no type is treated as an object, so its properties are still filled in.
  const std::string_view type = schema->HasMember("type") ? (*schema)["type"].GetString() : "object";
  const std::string_view format =
      schema->HasMember("format") && (*schema)["format"].IsString() ? (*schema)["format"].GetString() : "";
  if (type == "array") {
    Value list(rapidjson::kArrayType);
    if (schema->HasMember("items")) list.PushBack(ExampleOf(document, (*schema)["items"], a, depth + 1), a);
    return list;
  }
  if (type == "object") {
    Value object(rapidjson::kObjectType);
    if (schema->HasMember("properties")) {
      for (const auto& p : (*schema)["properties"].GetObject()) {
        object.AddMember(Value(p.name, a), ExampleOf(document, p.value, a, depth + 1), a);
      }
    }
    return object;
  }
  if (type == "integer") {
    // The example is the minimum but at least 1: a minimum of 5 gives 5, while 0 or none gives 1.
    std::int64_t least = schema->HasMember("minimum") ? (*schema)["minimum"].GetInt64() : 1;
    return Value(std::max<std::int64_t>(least, 1));
  }
  if (type == "number") return Value(1.5);
  if (type == "boolean") return Value(true);
  // The format matters only from here on, once the other types have returned.
  if (format == "date-time") return Value("2030-01-01T10:00:00+05:30", a);
  if (format == "email") return Value("ada@example.com", a);
  return Value("text", a);
}

// Accepts "200" as well as the range form "2XX"; "default" is too long to match.
bool IsSuccess(std::string_view status) { return status.size() == 3 && status[0] == '2'; }

}  // namespace

std::string WithAnswerExamples(std::string_view text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  if (document.HasParseError() || !document.IsObject() || !document.HasMember("paths")) return std::string(text);
  Allocator& a = document.GetAllocator();
  for (auto& path : document["paths"].GetObject()) {
    for (auto& operation : path.value.GetObject()) {
      // A path item may also hold members that are not operations, such as a list of shared
      // parameters.
      if (!operation.value.IsObject() || !operation.value.HasMember("responses")) continue;
      for (auto& response : operation.value["responses"].GetObject()) {
        if (!IsSuccess(response.name.GetString()) || !response.value.HasMember("content")) continue;
        for (auto& media : response.value["content"].GetObject()) {
          const std::string_view type = media.name.GetString();
          if (type != "application/json" && type != "text/plain") continue;
          if (media.value.HasMember("example") || media.value.HasMember("examples")) continue;
          Value example = ExampleOf(document, media.value["schema"], a, 0);
          // Adding moves the example into the media object, not into the object being looped over,
          // so the loop's iterators stay valid.
          media.value.AddMember("example", example, a);
        }
      }
    }
  }
  // The text is written afresh without the input's spacing, even when no example was added.
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  document.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

}  // namespace docs
