#include "docs/openapi.h"

#include <algorithm>
#include <map>

#include "docs/operation_notes.h"
#include "docs/record_schemas.h"
#include "json/writer.h"
#include "middleware/auth.h"
#include "middleware/roles.h"

namespace docs {

namespace {

// Who may call a route, as its chain's steps say.
struct Access {
  bool authenticated = false;
  std::optional<middleware::RoleRule> rule;
};

Access AccessOf(const web::Chain& chain) {
  Access access;
  for (const web::Step& step : chain) {
    if (middleware::IsAuthenticationStep(step)) access.authenticated = true;
    if (auto rule = middleware::RoleRuleOf(step)) access.rule = std::move(rule);
  }
  return access;
}

std::string AccessText(const Access& access) {
  if (!access.authenticated) return "Open to everyone.";
  std::string text = "Needs a bearer token";
  if (!access.rule) return text + "; every role may call it.";
  text += "; roles: ";
  for (std::size_t i = 0; i < access.rule->roles.size(); ++i) text += (i ? ", " : "") + access.rule->roles[i];
  if (!access.rule->guest_page.empty()) text += "; guests holding the page \"" + access.rule->guest_page + "\"";
  return text + ".";
}

const OperationNote* FindNote(std::string_view method, std::string_view pattern) {
  for (const OperationNote& note : OperationNotes())
    if (note.method == method && note.path == pattern) return &note;
  return nullptr;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string Ref(std::string_view schema) { return "#/components/schemas/" + std::string(schema); }

// A schema by its short name: "string", "integer", "unsigned", "number",
// "boolean", "binary" (a file's bytes), a component name, or any of them
// with "[]" for a list.
void WriteTypeSchema(json::Writer& w, std::string_view type) {
  w.BeginObject();
  if (type.ends_with("[]")) {
    w.Key("type");
    w.String("array");
    w.Key("items");
    WriteTypeSchema(w, type.substr(0, type.size() - 2));
  } else if (type == "binary") {
    w.Key("type");
    w.String("string");
    w.Key("format");
    w.String("binary");
  } else if (type == "string" || type == "boolean" || type == "number") {
    w.Key("type");
    w.String(type);
  } else if (type == "integer" || type == "unsigned") {
    w.Key("type");
    w.String("integer");
    w.Key("format");
    w.String("int64");
    if (type == "unsigned") {
      w.Key("minimum");
      w.Int(0);
    }
  } else {
    w.Key("$ref");
    w.String(Ref(type));
  }
  w.EndObject();
}

// ---- path parameters -------------------------------------------------------

struct PathParam {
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
    w.Bool(true);
    w.Key("description");
    w.String(p.rest ? "The rest of the path; it may hold slashes" : "A record id, a decimal number");
    w.Key("schema");
    WriteTypeSchema(w, p.rest ? "string" : "unsigned");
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
      WriteTypeSchema(w, "string");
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
  auto& same_status = answers[answer.status];
  for (const AnswerNote& a : same_status) {
    if (a.text == answer.text) return;
  }
  same_status.push_back(answer);
}

// Every answer of the operation: the notes' own, then those of the body
// reading and of the steps in front of the handler.
std::map<int, std::vector<AnswerNote>> Answers(const OperationNote* note, const Access& access) {
  std::map<int, std::vector<AnswerNote>> answers;
  if (note) {
    for (const AnswerNote& a : note->answers) answers[a.status].push_back(a);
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

void WriteContent(json::Writer& w, const std::vector<AnswerNote>& answers) {
  std::string_view kind = answers.front().schema;
  if (kind == "empty" || kind == "switch") return;
  w.Key("content");
  w.BeginObject();
  if (kind == "text") {
    w.Key("text/plain");
    w.BeginObject();
    w.Key("schema");
    WriteTypeSchema(w, "string");
    w.EndObject();
  } else if (kind == "file") {
    w.Key("*/*");
    w.BeginObject();
    w.Key("schema");
    WriteTypeSchema(w, "binary");
    w.EndObject();
  } else {
    w.Key("application/json");
    w.BeginObject();
    w.Key("schema");
    if (kind == "error" || kind == "message") {
      WriteTypeSchema(w, kind == "error" ? "Error" : "Confirmation");
      std::vector<AnswerNote> same_kind;
      for (const AnswerNote& a : answers)
        if (a.schema == kind) same_kind.push_back(a);
      WriteExamples(w, kind, same_kind);
    } else {
      WriteTypeSchema(w, kind);
    }
    w.EndObject();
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
  const OperationNote* note = FindNote(route.method, route.pattern);
  const Access access = AccessOf(*route.chain);

  w.Key(Lower(route.method));
  w.BeginObject();
  w.Key("operationId");
  w.String(note && !note->operation_id.empty() ? std::string(note->operation_id)
                                               : Lower(route.method) + " " + OpenApiPath(route.pattern));
  w.Key("tags");
  w.BeginArray();
  w.String(note ? note->tag : "Other");
  w.EndArray();
  w.Key("summary");
  w.String(note ? note->summary : "");
  w.Key("description");
  w.String((note && !note->description.empty() ? std::string(note->description) + "\n\n" : "") + AccessText(access));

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

void WritePaths(json::Writer& w, const std::vector<web::Router::Route>& routes) {
  // Paths in the order their first route was registered.
  std::vector<std::string> order;
  std::map<std::string, std::vector<const web::Router::Route*>> by_path;
  for (const web::Router::Route& route : routes) {
    std::string path = OpenApiPath(route.pattern);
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
  w.Key("required");
  w.BeginArray();
  for (const BodyFieldNote& f : body.fields)
    if (f.rules.find("required") != std::string_view::npos) w.String(f.key);
  w.EndArray();
  w.Key("properties");
  w.BeginObject();
  for (const BodyFieldNote& f : body.fields) {
    w.Key(f.key);
    w.BeginObject();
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
    if (std::size_t min = f.rules.find("min="); min != std::string_view::npos) {
      w.Key(f.type == "string" ? "minLength" : "minimum");
      w.Int(std::stoll(std::string(f.rules.substr(min + 4))));
    }
    w.EndObject();
  }
  w.EndObject();
  w.EndObject();
}

void WriteAnswerObjectSchema(json::Writer& w, const AnswerObjectNote& object) {
  w.Key(object.name);
  w.BeginObject();
  w.Key("type");
  w.String("object");
  w.Key("description");
  w.String(object.description);
  if (!object.keys.empty()) {
    w.Key("properties");
    w.BeginObject();
    for (const BodyFieldNote& key : object.keys) {
      w.Key(key.key);
      WriteTypeSchema(w, key.type);
    }
    w.EndObject();
  }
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
  WriteRecordSchemas(w);
  for (const BodyNote& body : BodyNotes()) WriteBodySchema(w, body);
  for (const AnswerObjectNote& object : AnswerObjectNotes()) WriteAnswerObjectSchema(w, object);
  w.EndObject();
  w.EndObject();
}

}  // namespace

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
  w.String(
      "Every route of the server. Failures answer {\"error\": text}, confirmations {\"message\": text}; times are "
      "RFC 3339 in the server's local zone. Routes that need a bearer token take it as \"Authorization: Bearer "
      "<token>\" from POST /auth/login.");
  w.EndObject();
  w.Key("servers");
  w.BeginArray();
  w.BeginObject();
  w.Key("url");
  w.String("/");
  w.EndObject();
  w.EndArray();
  WritePaths(w, routes);
  WriteComponents(w);
  w.EndObject();
  return w.Take();
}

}  // namespace docs
