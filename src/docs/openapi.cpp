/*
 * Turns the server's route table into one OpenAPI 3.0.3 JSON document. BuildOpenApi writes it
 * front to back through a single json::Writer that is handed on by reference, so a helper must
 * close the objects and arrays it opens before it returns. Method, path parameters and access come
 * from a route's pattern and chain, while the matching OperationNote, if found, supplies summary,
 * query, body and answers. WriteTypeSchema turns the notes' type names into schemas; a name it
 * doesn't know as built in becomes a reference into the schemas that WriteComponents writes. The
 * finished text goes through WithAnswerExamples last.
 */
#include "docs/openapi.h"

#include <algorithm>
#include <map>
#include <set>

#include "docs/answer_examples.h"
#include "docs/operation_notes.h"
#include "docs/record_schemas.h"
#include "json/writer.h"
#include "middleware/auth.h"
#include "middleware/roles.h"
#include "models/role.h"

namespace docs {

namespace {

// Who may call a route, as its chain's steps say.
struct Access {
  bool authenticated = false;
  // Empty when no step of the chain carries a role rule, which the texts below take to mean that a
  // token of any role will do.
  std::optional<middleware::RoleRule> rule;
};

// Walks the whole chain, so the token step and the role step may stand in either order. If several
// steps carry a role rule, the last one replaces those before it.
Access AccessOf(const web::Chain& chain) {
  Access access;
  for (const web::Step& step : chain) {
    if (middleware::IsAuthenticationStep(step)) access.authenticated = true;
    if (auto rule = middleware::RoleRuleOf(step)) access.rule = std::move(rule);
  }
  return access;
}

// Builds the sentence that ends an operation's description. With a token step, roles a and b and
// guest page p it gives: Needs a bearer token; roles: a, b; guests holding the page "p". Without a
// token step the rule isn't looked at, even if there is one.
std::string AccessText(const Access& access) {
  if (!access.authenticated) return "Open to everyone.";
  std::string text = "Needs a bearer token";
  if (!access.rule) return text + "; every role may call it.";
  text += "; roles: ";
  for (std::size_t i = 0; i < access.rule->roles.size(); ++i) text += (i ? ", " : "") + access.rule->roles[i];
  if (!access.rule->guest_page.empty()) text += "; guests holding the page \"" + access.rule->guest_page + "\"";
  return text + ".";
}

// Method and pattern must both match to the letter, with the pattern as registered (":id", not
// "{id}"). The first match wins. The pointer leads into the list that OperationNotes() returns by
// reference; null means that the route has no note, which callers must allow for.
const OperationNote* FindNote(std::string_view method, std::string_view pattern) {
  for (const OperationNote& note : OperationNotes())
    if (note.method == method && note.path == pattern) return &note;
  return nullptr;
}

// The lambda takes an unsigned char because std::tolower is undefined for negative values other
// than EOF, which a plain char may hold.
std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Ref(std::string_view schema) { return "#/components/schemas/" + std::string(schema); }

// The values of the texts that the server keeps to a fixed set.
const std::vector<std::string_view>* ValueSet(std::string_view type) {
  // Static, so the pointer handed out stays valid after the call. Null tells the caller that the
  // name isn't a value set. Names are looked up without "?" or "[]", so these must be stripped
  // first.
  static const std::map<std::string_view, std::vector<std::string_view>> sets = {
      {"role", {models::role::kAdmin, models::role::kOrganizer, models::role::kAttendee, models::role::kGuest}},
      {"organizer_status",
       {models::organizer_status::kPending, models::organizer_status::kApproved, models::organizer_status::kRejected,
        models::organizer_status::kSuspended, ""}},
      {"registration_status", {"pending", "approved", "rejected"}},
      {"featuring_status", {"pending", "approved", "rejected"}},
  };
  auto found = sets.find(type);
  return found == sets.end() ? nullptr : &found->second;
}

// Writes keys into an object the caller has already opened, and leaves it open.
void WriteValueSet(json::Writer& w, const std::vector<std::string_view>& values, bool nullable) {
  w.Key("type");
  w.String("string");
  if (nullable) {
    w.Key("nullable");
    w.Bool(true);
  }
  w.Key("enum");
  w.BeginArray();
  for (std::string_view v : values) w.String(v);
  // An enum limits the values by itself, so null has to be listed too; "nullable" alone wouldn't
  // admit it.
  if (nullable) w.Null();
  w.EndArray();
}

}  // namespace

// A schema by its short name (see BodyFieldNote), also "binary" for a
// file's bytes and "unsigned32" for a path id.
void WriteTypeSchema(json::Writer& w, std::string_view type) {
  // Suffixes are peeled from the end: "User[]?" is a nullable list of User, while "User?[]" is a
  // list whose items are each "User?". The "?" must go before the tests below, which compare the
  // bare name.
  const bool nullable = type.ends_with("?");
  if (nullable) type.remove_suffix(1);
  // True for a name that is neither a list, a value set nor one of the built-in types, and so ends
  // up as a $ref in the last branch. A new built-in type needs an entry in this set as well as a
  // branch below; without the entry its nullable form would be wrapped in allOf.
  const bool reference = !type.ends_with("[]") && !ValueSet(type) &&
                         !std::set<std::string_view>{"binary", "string", "boolean", "number", "object", "integer", "unsigned",
                                                     "unsigned32", "time", "zone_time"}
                              .contains(type);
  if (nullable && reference) {
    // A reference takes no sibling keys in OpenAPI 3.0.
    w.BeginObject();
    w.Key("nullable");
    w.Bool(true);
    w.Key("allOf");
    w.BeginArray();
    // The "?" is already gone, so this call writes the plain $ref object and can't come back to
    // this branch.
    WriteTypeSchema(w, type);
    w.EndArray();
    w.EndObject();
    return;
  }
  w.BeginObject();
  // Value sets are left out here because WriteValueSet writes "nullable" itself; otherwise the key
  // would appear twice in one object.
  if (nullable && !ValueSet(type)) {
    w.Key("nullable");
    w.Bool(true);
  }
  if (const auto* values = ValueSet(type)) {
    WriteValueSet(w, *values, nullable);
  } else if (type.ends_with("[]")) {
    w.Key("type");
    w.String("array");
    w.Key("items");
    // Drops the two characters of "[]" and describes the item by the same rules, so "role[]" gets
    // the enum of roles as its items.
    WriteTypeSchema(w, type.substr(0, type.size() - 2));
  } else if (type == "time") {
    w.Key("type");
    w.String("string");
    w.Key("format");
    w.String("date-time");
  } else if (type == "zone_time") {
    w.Key("type");
    w.String("string");
    w.Key("description");
    w.String(
        "Local time with its offset and zone name, not RFC 3339: \"2006-01-02 15:04:05.999999999 -0700 MST\" "
        "(the fraction only when there is one)");
    w.Key("pattern");
    // A raw string, so that the backslashes reach the JSON writer as part of the pattern. The
    // example below fits it: date, time, fraction ".25", offset "+0530", then a zone name without
    // spaces.
    w.String(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}(\.\d+)? [+-]\d{4} \S+$)");
    w.Key("example");
    w.String("2030-01-01 10:15:30.25 +0530 IST");
  } else if (type == "binary") {
    w.Key("type");
    w.String("string");
    w.Key("format");
    w.String("binary");
  } else if (type == "string" || type == "boolean" || type == "number" || type == "object") {
    w.Key("type");
    w.String(type);
  } else if (type == "integer" || type == "unsigned" || type == "unsigned32") {
    w.Key("type");
    w.String("integer");
    w.Key("format");
    w.String("int64");
    // All three integer types share the int64 format; "unsigned" and "unsigned32" add the lower
    // bound, and "unsigned32" also the upper one, 2^32 - 1.
    if (type != "integer") {
      w.Key("minimum");
      w.Int(0);
    }
    if (type == "unsigned32") {
      w.Key("maximum");
      w.Uint(4294967295u);
    }
  } else {
    // Any other name lands here unchecked. It must match a schema that WriteComponents writes, or
    // the reference leads nowhere.
    w.Key("$ref");
    w.String(Ref(type));
  }
  w.EndObject();
}

namespace {

// ---- path parameters -------------------------------------------------------

struct PathParam {
  // Without its leading ":" or "*", so that it equals the name OpenApiPath puts between braces.
  std::string name;
  bool rest;  // "*name": the rest of the path
};

std::vector<PathParam> PathParams(std::string_view pattern) {
  std::vector<PathParam> params;
  for (std::string_view seg : web::SplitPath(pattern)) {
    if (seg.starts_with(':')) params.push_back({std::string(seg.substr(1)), false});
    if (seg.starts_with('*')) params.push_back({std::string(seg.substr(1)), true});
  }
  return params;
}

// Path parameters come from the pattern, so they are listed even for a route without a note; query
// parameters need the note. With neither, the array is written empty.
void WriteParameters(json::Writer& w, std::string_view pattern, const OperationNote* note) {
  w.Key("parameters");
  w.BeginArray();
  for (const PathParam& p : PathParams(pattern)) {
    w.BeginObject();
    w.Key("name");
    w.String(p.name);
    w.Key("in");
    w.String("path");
    w.Key("required");
    // OpenAPI demands true for a path parameter, since the path can't be formed without it.
    w.Bool(true);
    w.Key("description");
    w.String(p.rest ? "The rest of the path; it may hold slashes" : "A record id, a decimal number");
    w.Key("schema");
    WriteTypeSchema(w, p.rest ? "string" : "unsigned32");
    w.EndObject();
  }
  if (note) {
    for (const QueryNote& q : note->query) {
      w.BeginObject();
      w.Key("name");
      w.String(q.name);
      w.Key("in");
      w.String("query");
      w.Key("required");
      w.Bool(false);
      w.Key("description");
      w.String(q.description);
      w.Key("schema");
      WriteTypeSchema(w, q.type);
      w.EndObject();
    }
  }
  w.EndArray();
}

// ---- request bodies --------------------------------------------------------

void WriteRequestBody(json::Writer& w, std::string_view body) {
  w.Key("requestBody");
  w.BeginObject();
  w.Key("required");
  w.Bool(true);
  w.Key("content");
  w.BeginObject();
  // "multipart" is a marker and not a schema name: it stands for a form with one required part,
  // "file". Any other name is handed to WriteTypeSchema as a JSON body.
  if (body == "multipart") {
    w.Key("multipart/form-data");
    w.BeginObject();
    w.Key("schema");
    w.BeginObject();
    w.Key("type");
    w.String("object");
    w.Key("required");
    w.BeginArray();
    w.String("file");
    w.EndArray();
    w.Key("properties");
    w.BeginObject();
    w.Key("file");
    WriteTypeSchema(w, "binary");
    w.EndObject();
    w.EndObject();
    w.EndObject();
  } else {
    w.Key("application/json");
    w.BeginObject();
    w.Key("schema");
    WriteTypeSchema(w, body);
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

// ---- answers ---------------------------------------------------------------

// Adds an answer unless one with the same status and text is listed already:
// each text is one example, and examples are keyed by their text.
void AddOnce(std::map<int, std::vector<AnswerNote>>& answers, const AnswerNote& answer) {
  // Creates the empty list when the status is new. The loop then finds nothing and the answer is
  // added.
  auto& same_status = answers[answer.status];
  for (const AnswerNote& a : same_status) {
    if (a.text == answer.text) return;
  }
  same_status.push_back(answer);
}

// Every answer of the operation: the notes' own, then those of the body
// reading and of the steps in front of the handler.
std::map<int, std::vector<AnswerNote>> Answers(const OperationNote* note, const Access& access) {
  // Sorted by status, which sets the order of the responses in the document.
  std::map<int, std::vector<AnswerNote>> answers;
  if (note) {
    // The notes' answers go in first and unchecked. WriteContent takes the schema of the first
    // JSON answer, so a note's own schema for a status prevails over the errors added below. As
    // nothing filters them, a note must not list the same text twice for one status and kind, or
    // WriteExamples would repeat a key.
    for (const AnswerNote& a : note->answers) answers[a.status].push_back(a);
    // An uploaded file isn't read as JSON, so a multipart operation gets no such 400 from here;
    // its note must list its own.
    if (!note->body.empty() && note->body != "multipart") {
      AddOnce(answers, {400, "error", "<the body's JSON or validation error, e.g. EOF>"});
    }
  }
  if (access.authenticated) {
    for (std::string_view text : {"Authorization header required", "Invalid authorization format",
                                  "Invalid or expired token"}) {
      AddOnce(answers, {401, "error", text});
    }
  }
  // A handler may answer with the same text as the role check.
  if (access.rule) AddOnce(answers, {403, "error", "Insufficient permissions"});
  return answers;
}

// The text serves both as the example's name and as its value. With key "error" and the text
// "Insufficient permissions", the entry of that name holds {"value": {"error": "Insufficient
// permissions"}}.
void WriteExamples(json::Writer& w, std::string_view key, const std::vector<AnswerNote>& same_kind) {
  w.Key("examples");
  w.BeginObject();
  for (const AnswerNote& a : same_kind) {
    w.Key(a.text);
    w.BeginObject();
    w.Key("value");
    w.BeginObject();
    w.Key(key);
    w.String(a.text);
    w.EndObject();
    w.EndObject();
  }
  w.EndObject();
}

// The media types of an answer kind that is not JSON.
const std::vector<std::string_view>* OtherMediaTypes(std::string_view kind) {
  static const std::map<std::string_view, std::vector<std::string_view>> types = {
      {"text", {"text/plain"}},
      {"image", {"image/jpeg", "image/png", "image/gif", "image/webp"}},
      {"page", {"application/json", "text/html", "application/javascript", "text/css", "image/png"}},
  };
  auto found = types.find(kind);
  return found == types.end() ? nullptr : &found->second;
}

void WriteMediaType(json::Writer& w, std::string_view media_type, std::string_view schema) {
  w.Key(media_type);
  w.BeginObject();
  w.Key("schema");
  WriteTypeSchema(w, schema);
  w.EndObject();
}

// The bodies of one status: JSON (the first JSON kind's schema, with each
// text of that kind as an example) and any others, by media type.
void WriteContent(json::Writer& w, const std::vector<AnswerNote>& answers) {
  // Stays empty until the first JSON kind is met. JSON answers of another kind under the same
  // status add no schema, but their texts still show in the description that WriteResponses joins.
  std::string_view json_kind;
  std::set<std::string_view> others;
  for (const AnswerNote& a : answers) {
    if (a.schema == "empty" || a.schema == "switch") continue;
    if (OtherMediaTypes(a.schema)) others.insert(a.schema);
    else if (json_kind.empty()) json_kind = a.schema;
  }
  // With nothing but "empty" or "switch" answers the status has no body, so "content" is left out
  // altogether.
  if (json_kind.empty() && others.empty()) return;
  w.Key("content");
  w.BeginObject();
  if (!json_kind.empty()) {
    w.Key("application/json");
    w.BeginObject();
    w.Key("schema");
    // These two kinds are short names for the shapes {"error": text} and {"message": text}, and
    // have schemas with names of their own. Other kinds are type names already and get no examples
    // here.
    if (json_kind == "error" || json_kind == "message") {
      WriteTypeSchema(w, json_kind == "error" ? "Error" : "Confirmation");
      std::vector<AnswerNote> same_kind;
      for (const AnswerNote& a : answers)
        if (a.schema == json_kind) same_kind.push_back(a);
      WriteExamples(w, json_kind, same_kind);
    } else {
      WriteTypeSchema(w, json_kind);
    }
    w.EndObject();
  }
  for (std::string_view kind : others) {
    for (std::string_view media_type : *OtherMediaTypes(kind)) {
      // The key was written above with the JSON kind's schema, and an object can't hold it twice.
      // This matters for "page", whose media types include application/json.
      if (!json_kind.empty() && media_type == "application/json") continue;
      // A JSON document is read as one, whatever else the pages are.
      WriteMediaType(w, media_type, kind == "text" ? "string" : media_type == "application/json" ? "object" : "binary");
    }
  }
  w.EndObject();
}

void WriteResponses(json::Writer& w, const std::map<int, std::vector<AnswerNote>>& answers) {
  w.Key("responses");
  w.BeginObject();
  for (const auto& [status, list] : answers) {
    w.Key(std::to_string(status));
    w.BeginObject();
    std::string description;
    // For the three token errors alone this gives "Authorization header required; Invalid
    // authorization format; Invalid or expired token". The separator is put in front of a text
    // once there is something before it.
    for (const AnswerNote& a : list) description += (description.empty() ? "" : "; ") + std::string(a.text);
    w.Key("description");
    w.String(description);
    WriteContent(w, list);
    w.EndObject();
  }
  w.EndObject();
}

// ---- operations ------------------------------------------------------------

void WriteOperation(json::Writer& w, const web::Router::Route& route) {
  // May be null, so each use below has a fallback; a route without a note is still described,
  // under the tag "Other".
  const OperationNote* note = FindNote(route.method, route.pattern);
  const Access access = AccessOf(*route.chain);

  // OpenAPI names the operations of a path by lower-case method.
  w.Key(Lower(route.method));
  w.BeginObject();
  // Without a note, an id made of the method and the path's words.
  std::string fallback_id = Lower(route.method);
  // GET "/events/:id" becomes "get_events__id_": the slashes and braces of "/events/{id}" each
  // turn into an underscore.
  for (char ch : OpenApiPath(route.pattern)) fallback_id += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  w.Key("operationId");
  w.String(note && !note->operation_id.empty() ? std::string(note->operation_id) : fallback_id);
  w.Key("tags");
  w.BeginArray();
  w.String(note ? note->tag : "Other");
  w.EndArray();
  w.Key("summary");
  w.String(note ? note->summary : "");
  w.Key("description");
  w.String((note && !note->description.empty() ? std::string(note->description) + "\n\n" : "") + AccessText(access));

  // The access text again in a form that programs can read; OpenAPI lets extensions start with
  // "x-". An empty role list means no role check, and "authentication" tells an open route from
  // one that takes a token of any role.
  w.Key("x-access");
  w.BeginObject();
  w.Key("authentication");
  w.Bool(access.authenticated);
  w.Key("roles");
  w.BeginArray();
  if (access.rule)
    for (const std::string& role : access.rule->roles) w.String(role);
  w.EndArray();
  if (access.rule && !access.rule->guest_page.empty()) {
    w.Key("guest_page");
    w.String(access.rule->guest_page);
  }
  w.EndObject();

  // An empty array states that the operation needs no credentials. The name "bearerAuth" must
  // equal the scheme's key in WriteComponents; the empty array under it is the scope list, which a
  // bearer scheme has no use for.
  w.Key("security");
  w.BeginArray();
  if (access.authenticated) {
    w.BeginObject();
    w.Key("bearerAuth");
    w.BeginArray();
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();

  WriteParameters(w, route.pattern, note);
  if (note && !note->body.empty()) WriteRequestBody(w, note->body);
  WriteResponses(w, Answers(note, access));
  w.EndObject();
}

// OpenAPI has one object per path with the methods inside, whereas the table has one entry per
// method, so routes are grouped first. GET /b, GET /a, POST /b come out as /b with get and post,
// then /a.
void WritePaths(json::Writer& w, const std::vector<web::Router::Route>& routes) {
  // Paths in the order their first route was registered.
  std::vector<std::string> order;
  // Holds pointers into `routes`, which must stay unchanged until the paths are written.
  std::map<std::string, std::vector<const web::Router::Route*>> by_path;
  for (const web::Router::Route& route : routes) {
    if (!IsDescribed(route.method, route.pattern)) continue;
    std::string path = OpenApiPath(route.pattern);
    // Has to come before the next line, whose operator[] creates the entry and would make each
    // path look known.
    if (!by_path.contains(path)) order.push_back(path);
    by_path[path].push_back(&route);
  }
  w.Key("paths");
  w.BeginObject();
  for (const std::string& path : order) {
    w.Key(path);
    w.BeginObject();
    for (const web::Router::Route* route : by_path[path]) WriteOperation(w, *route);
    w.EndObject();
  }
  w.EndObject();
}

// ---- components ------------------------------------------------------------

void WriteBodySchema(json::Writer& w, const BodyNote& body) {
  w.Key(body.name);
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("description");
  w.String(body.nameless ? "Validation texts name its fields alone."
                         : "Validation texts name its fields as " + std::string(body.name) + ".<Field>.");
  std::vector<std::string_view> required;
  for (const BodyFieldNote& f : body.fields)
    if (f.rules.find("required") != std::string_view::npos) required.push_back(f.key);
  // OpenAPI 3.0 doesn't allow an empty "required" list, so the key is dropped when no field has
  // the rule.
  if (!required.empty()) {
    w.Key("required");
    w.BeginArray();
    for (std::string_view key : required) w.String(key);
    w.EndArray();
  }
  w.Key("properties");
  w.BeginObject();
  for (const BodyFieldNote& f : body.fields) {
    w.Key(f.key);
    w.BeginObject();
    // The type may come out as a bare $ref, which takes no keys beside it. Wrapped in allOf, it
    // can be joined by the description, format and bounds written below.
    w.Key("allOf");
    w.BeginArray();
    WriteTypeSchema(w, f.type);
    w.EndArray();
    w.Key("description");
    w.String("Field " + std::string(f.field) + (f.rules.empty() ? "" : "; rules: " + std::string(f.rules)));
    if (f.rules.find("email") != std::string_view::npos) {
      w.Key("format");
      w.String("email");
    }
    // For "required,min=6" the match is at 9 and the text from 13 on is "6". std::stoll stops at a
    // following comma, but throws if no number comes right after "min=". For a string the bound is
    // a length, otherwise a value.
    if (std::size_t min = f.rules.find("min="); min != std::string_view::npos) {
      w.Key(f.type == "string" ? "minLength" : "minimum");
      w.Int(std::stoll(std::string(f.rules.substr(min + 4))));
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

// Here a key is required unless its rules are exactly "optional", the reverse of a body field,
// which must say "required".
void WriteAnswerObjectSchema(json::Writer& w, const AnswerObjectNote& object) {
  w.Key(object.name);
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("description");
  w.String(object.description);
  w.Key("required");
  w.BeginArray();
  for (const BodyFieldNote& key : object.keys)
    if (key.rules != "optional") w.String(key.key);
  w.EndArray();
  w.Key("properties");
  w.BeginObject();
  for (const BodyFieldNote& key : object.keys) {
    w.Key(key.key);
    WriteTypeSchema(w, key.type);
  }
  w.EndObject();
  w.EndObject();
}

void WriteComponents(json::Writer& w) {
  w.Key("components");
  w.BeginObject();
  w.Key("securitySchemes");
  w.BeginObject();
  w.Key("bearerAuth");
  w.BeginObject();
  w.Key("type");
  w.String("http");
  w.Key("scheme");
  w.String("bearer");
  w.Key("bearerFormat");
  w.String("JWT");
  w.EndObject();
  w.EndObject();
  w.Key("schemas");
  w.BeginObject();
  // Records, bodies and answer objects share one object, so their names must differ from each
  // other. "Error" and "Confirmation", which WriteContent refers to, have to come from the notes,
  // as the records supply neither.
  WriteRecordSchemas(w);
  for (const BodyNote& body : BodyNotes()) WriteBodySchema(w, body);
  for (const AnswerObjectNote& object : AnswerObjectNotes()) WriteAnswerObjectSchema(w, object);
  w.EndObject();
  w.EndObject();
}

}  // namespace

// Compares the pattern as registered and the method in capitals. WritePaths asks this before it
// groups a route, so a path whose routes are all refused doesn't appear.
bool IsDescribed(std::string_view method, std::string_view pattern) {
  return !(pattern == "/swagger/*any" && method != "GET");
}

std::string OpenApiPath(std::string_view pattern) {
  std::string path;
  for (std::string_view seg : web::SplitPath(pattern)) {
    path += '/';
    if (seg.starts_with(':') || seg.starts_with('*')) {
      path += '{' + std::string(seg.substr(1)) + '}';
    } else {
      path += seg;
    }
  }
  return path.empty() ? "/" : path;
}

std::string BuildOpenApi(const std::vector<web::Router::Route>& routes) {
  json::Writer w;
  w.BeginObject();
  w.Key("openapi");
  w.String("3.0.3");
  w.Key("info");
  w.BeginObject();
  w.Key("title");
  w.String("Event Management API");
  w.Key("version");
  w.String("1.0");
  w.Key("description");
  // Fixed prose: the origins, the size limit and the error texts in it aren't read from the
  // server's settings, so a change to those must be repeated here.
  w.String(
      "Every route of the server. Failures answer {\"error\": text}, confirmations {\"message\": text}; times are "
      "RFC 3339 in the server's local zone unless a field says otherwise. Routes that need a bearer token take it as "
      "\"Authorization: Bearer <token>\" from POST /auth/login.\n\n"
      "Answers common to every route, not repeated under each operation:\n"
      "- A path with a trailing slash that has no route of its own (or one without it, where the other form has "
      "one) is redirected to the other form: 301 for GET (with a short HTML body) and 307 for other methods.\n"
      "- A request whose Origin header is neither the server's own host nor an allowed front-end origin "
      "(http://localhost:3000, http://localhost:3001) is answered 403 with an empty body; an OPTIONS request "
      "from an allowed origin is answered 204 with the CORS headers.\n"
      "- A path without a route is answered 404 with the plain text \"404 page not found\"; a malformed request "
      "400 \"400 Bad Request\" (plain text).\n"
      "- A request body over 1 MiB is answered 413 {\"error\": \"Request body too large\"}; when the server holds "
      "too many request bodies, 503 {\"error\": \"Server busy, try again later\"}; a request that arrives too "
      "slowly, 408.\n"
      "- An unexpected failure in a handler is answered 500 with an empty body.");
  w.EndObject();
  w.Key("servers");
  w.BeginArray();
  w.BeginObject();
  w.Key("url");
  // Relative, so clients resolve it against the host that served the document and no host name has
  // to be known here.
  w.String("/");
  w.EndObject();
  w.EndArray();
  WritePaths(w, routes);
  WriteComponents(w);
  w.EndObject();
  // Take() comes after the outermost object is closed, so the examples are added to a complete
  // document.
  return WithAnswerExamples(w.Take());
}

}  // namespace docs
