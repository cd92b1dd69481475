#pragma once
// What the route table cannot tell about each operation of the API: its
// purpose, its query parameters, its body record and its answers. Who may
// call a route, its path parameters and the answers of the authentication
// step and the role checks come from the route table itself.
#include <string_view>
#include <vector>

namespace docs {

// One answer of an operation. `schema` is "error" ({"error": text}, the
// schema "Error"), "message" ({"message": text}, the schema "Confirmation"),
// "empty" (no body), "text" (plain text), "image" (a stored image), "page"
// (a page of the API browser or one of its files: JSON, HTML, JavaScript,
// CSS or PNG), "switch" (the connection becomes a WebSocket), or a type as
// the field types below name it, usually a schema under components.
struct AnswerNote {
  int status;
  std::string_view schema;
  std::string_view text = {};  // the exact text, or what the answer holds
};

struct QueryNote {
  std::string_view name;
  std::string_view description;
  std::string_view type = "string";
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

// A field of a body record or a key of an answer: its JSON key, its type
// and rules. A type is "string", "integer", "unsigned", "number", "boolean",
// "time" (RFC 3339), one of the value sets "role", "organizer_status"
// (also "" for none), "registration_status", "featuring_status", or a schema
// under components; "[]" after it makes a list, then "?" makes it nullable.
struct BodyFieldNote {
  std::string_view field;
  std::string_view key;
  std::string_view type;
  // Bodies: "required", "email", "min=N", comma-separated. Answers:
  // "optional" for a key that is not always there.
  std::string_view rules = {};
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
  std::vector<BodyFieldNote> keys;  // field unused
};

const std::vector<OperationNote>& OperationNotes();
const std::vector<BodyNote>& BodyNotes();
const std::vector<AnswerObjectNote>& AnswerObjectNotes();

}  // namespace docs
