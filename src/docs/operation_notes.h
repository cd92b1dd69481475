#pragma once
// What the route table cannot tell about each operation of the API: its
// purpose, its query parameters, its body record and its answers. Who may
// call a route, its path parameters and the answers of the authentication
// step and the role checks come from the route table itself.
#include <string_view>
#include <vector>

namespace docs {

// One answer of an operation. `schema` is "error" ({"error": text}, the
// schema "Error"), "message" ({"message": text}, the schema "Confirmation"), "empty" (no body), "text" (plain text),
// "file" (a stored file), "switch" (the connection becomes a WebSocket), or
// the name of a schema under components, with "[]" for a list of them.
struct AnswerNote {
  int status;
  std::string_view schema;
  std::string_view text = {};  // the exact text, or what the answer holds
};

struct QueryNote {
  std::string_view name;
  std::string_view description;
};

struct OperationNote {
  std::string_view method;
  std::string_view path;  // as registered, e.g. "/events/:id"
  std::string_view operation_id;
  std::string_view tag;
  std::string_view summary;
  std::string_view description = {};
  std::string_view body = {};  // body record under components, "multipart" or ""
  std::vector<QueryNote> query = {};
  std::vector<AnswerNote> answers = {};
};

// A field of a body record: its JSON key, JSON type ("string", "integer",
// "unsigned", "number", "boolean", "string[]", "unsigned[]") and rules.
struct BodyFieldNote {
  std::string_view field;
  std::string_view key;
  std::string_view type;
  std::string_view rules = {};  // "required", "email", "min=N", comma-separated
};

struct BodyNote {
  std::string_view name;  // the schema name; validation texts use it unless nameless
  bool nameless;          // validation texts name the field alone
  std::vector<BodyFieldNote> fields;
};

// A named answer object: its keys and what each holds.
struct AnswerObjectNote {
  std::string_view name;
  std::string_view description;
  std::vector<BodyFieldNote> keys;  // rules unused
};

const std::vector<OperationNote>& OperationNotes();
const std::vector<BodyNote>& BodyNotes();
const std::vector<AnswerObjectNote>& AnswerObjectNotes();

}  // namespace docs
