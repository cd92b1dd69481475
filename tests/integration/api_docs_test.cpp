// The API description pages under /swagger/, over real HTTP.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "docs/openapi.h"
#include "docs/swagger_route.h"
#include "routes/routes.h"
#include "support/test_app.h"
#include "web/engine.h"

namespace {

using support::Get;
using support::HttpResponse;
using support::Send;

// The JSON text in compact form, members in their written order; "" when it
// is not JSON.
std::string Compact(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  // Malformed JSON gives "", which cannot equal the expected document, so the comparison fails
  // instead of working on a half-parsed value.
  if (d.HasParseError()) return "";
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  d.Accept(writer);
  return out.GetString();
}

// The whole answer is compared as one string, so a missing key, an extra key or a changed member
// order fails the test. Only whitespace between tokens is free, because the body goes through
// Compact first.
TEST(ApiDocs, TheDocumentAsDescribed) {
  HttpResponse r = Get("/swagger/doc.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");

  // The fragments below are pieces of JSON text that occur in more than one operation. This one
  // ends in a comma because it is spliced between two members; the operations on /events/{id} do
  // without it.
  const std::string json_type = R"("consumes":["application/json"],"produces":["application/json"],)";
  const std::string event_body =
      R"({"description":"Event Data","name":"event","in":"body","required":true,"schema":{"$ref":"#/definitions/models.Event"}})";
  const std::string id_param =
      R"({"type":"integer","description":"Event ID","name":"id","in":"path","required":true})";
  const std::string event_answer = R"({"200":{"description":"OK","schema":{"$ref":"#/definitions/models.Event"}}})";
  // This text must itself be written without whitespace between tokens, as only the server's side
  // is compacted. Adjacent raw literals are joined before any + is applied, so each + has a
  // std::string on one side.
  const std::string want =
      R"({"schemes":[],"swagger":"2.0",)"
      R"("info":{"description":"Plazaport Backend API","title":"Event Management API","contact":{},"version":"1.0"},)"
      R"("host":"localhost:8080","basePath":"/","paths":{)"
      R"("/dashboard":{"get":{"description":"Get events statistics",)" + json_type +
      R"("tags":["Dashboard"],"summary":"Dashboard statistics","responses":{"200":{"description":"OK",)"
      R"("schema":{"type":"object","additionalProperties":{"type":"integer"}}}}}},)"
      R"("/events":{"get":{"description":"Fetch all events from database",)" + json_type +
      R"("tags":["Events"],"summary":"Get all events","responses":{"200":{"description":"OK",)"
      R"("schema":{"type":"array","items":{"$ref":"#/definitions/models.Event"}}}}},)"
      R"("post":{"description":"Add event to database",)" + json_type +
      R"("tags":["Events"],"summary":"Create a new event","parameters":[)" + event_body +
      R"(],"responses":)" + event_answer + "}},"
      R"("/events/{id}":{"put":{"description":"Update event by ID","tags":["Events"],"summary":"Update an event",)"
      R"("parameters":[)" + id_param + "," + event_body + R"(],"responses":)" + event_answer + "},"
      R"("delete":{"description":"Delete event by ID","tags":["Events"],"summary":"Delete an event",)"
      R"("parameters":[)" + id_param + R"(],"responses":{"200":{"description":"OK",)"
      R"("schema":{"type":"object","additionalProperties":{"type":"string"}}}}}}},)"
      R"("definitions":{"models.Event":{"type":"object"}}})";
  EXPECT_EQ(Compact(r.body), want);
}

TEST(ApiDocs, PageAndBrowserFiles) {
  HttpResponse page = Get("/swagger/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<meta charset=\"UTF-8\">"), std::string::npos);
  EXPECT_NE(page.body.find("<title>Swagger UI</title>"), std::string::npos);
  // The page names the document by a relative address, which a browser resolves against /swagger/.
  EXPECT_NE(page.body.find("\"doc.json\""), std::string::npos);

  struct Case {
    const char* name;
    const char* content_type;
    const char* starts_with;
  };
  // The last column is the start the body must have. An empty one matches any body, so only the
  // icon is checked by its leading bytes, the PNG signature.
  const Case files[] = {
      {"swagger-ui.css", "text/css; charset=utf-8", ""},
      {"swagger-ui-bundle.js", "application/javascript; charset=utf-8", ""},
      {"swagger-ui-standalone-preset.js", "application/javascript; charset=utf-8", ""},
      {"favicon-32x32.png", "image/png", "\x89PNG"},
  };
  for (const Case& f : files) {
    HttpResponse r = Get(std::string("/swagger/") + f.name);
    EXPECT_EQ(r.status, 200) << f.name;
    EXPECT_EQ(r.Header("Content-Type"), f.content_type) << f.name;
    // The length check keeps an empty or very short body from passing for the styles and scripts,
    // whose start is not checked.
    EXPECT_GT(r.body.size(), 100u) << f.name;
    EXPECT_TRUE(r.body.starts_with(f.starts_with)) << f.name;
  }
  EXPECT_NE(Get("/swagger/swagger-ui-bundle.js").body.find("SwaggerUIBundle"), std::string::npos);
}

// A GET for a name that is not served gives 404 with a plain text body. Another method gives 405
// with an empty body whether or not the name exists, as the DELETE case shows.
TEST(ApiDocs, OtherNamesAndMethods) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
  // The two paths out of the directory are the same request in two spellings, since %2e is the
  // percent-encoded dot. Both must end like any unknown name.
  const Case cases[] = {
      {"unknown name", "GET", "/swagger/nothing.json", 404, "Not Found"},
      {"the package's own initializer", "GET", "/swagger/swagger-initializer.js", 404, "Not Found"},
      {"the package's manifest", "GET", "/swagger/package.json", 404, "Not Found"},
      {"a path out of the directory", "GET", "/swagger/../package.json", 404, "Not Found"},
      {"an encoded path out of the directory", "GET", "/swagger/%2e%2e/swagger-ui-dist/package.json", 404,
       "Not Found"},
      {"a sub-directory", "GET", "/swagger/x/swagger-ui.css", 404, "Not Found"},
      {"POST of the document", "POST", "/swagger/doc.json", 405, ""},
      {"PUT of the page", "PUT", "/swagger/index.html", 405, ""},
      {"DELETE of an unknown name", "DELETE", "/swagger/nothing", 405, ""},
      {"HEAD of the document", "HEAD", "/swagger/doc.json", 405, ""},
  };
  for (const Case& c : cases) {
    HttpResponse r = Send(c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    // The type is checked for 404 only, as the 405 answers carry no body.
    if (c.status == 404) EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
  }
}

// Two hops lead to the page: /swagger to /swagger/, then /swagger/ to /swagger/index.html. The
// trailing slash matters to a browser, which would resolve the page's relative "doc.json" to
// /doc.json if the page were shown at /swagger.
TEST(ApiDocs, DirectoryLeadsToThePage) {
  HttpResponse bare = Get("/swagger");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.Header("Location"), "/swagger/");
  HttpResponse dir = Get("/swagger/");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.Header("Location"), "/swagger/index.html");
}

// ---- the complete description ------------------------------------------------

using Operation = std::pair<std::string, std::string>;  // method, OpenAPI path

// The routes as start-up registers them, but for the description pages'
// methods other than GET, which only answer 405.
std::set<Operation> RegisteredOperations() {
  // A separate engine is filled here just to read its route table; no request is sent to it. A new
  // registration function has to be called here too, or its routes show up as described but not
  // registered.
  web::Engine engine;
  chat::HubRegistry hubs;
  routes::SetupRoutes(engine, hubs);
  routes::SetupHealthRoutes(engine, [] { return false; });
  docs::AddSwaggerRoute(engine, "");
  std::set<Operation> out;
  for (const auto& route : engine.Routes()) {
    if (route.pattern == "/swagger/*any" && route.method != "GET") continue;
    // The pattern is converted to the OpenAPI form, so that these pairs can be compared directly
    // with the method and path read from the document.
    out.emplace(route.method, docs::OpenApiPath(route.pattern));
  }
  return out;
}

std::string Upper(std::string s) {
  // The lambda takes an unsigned char because toupper is undefined for negative values, which a
  // plain char may hold.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

// Each test fetches and parses the document anew into doc_. A fatal failure in SetUp makes
// GoogleTest skip the test body, so the tests can index "paths" and "components" without checking
// for them. Values returned by Op point into doc_ and stay valid for that test only.
class CompleteDescription : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpResponse r = Get("/swagger/openapi.json");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");
    doc_.Parse(r.body.c_str());
    ASSERT_FALSE(doc_.HasParseError());
    ASSERT_TRUE(doc_.IsObject() && doc_.HasMember("paths") && doc_.HasMember("components"));
  }

  const rapidjson::Value& Op(const char* path, const char* method) {
    // The null value is static so that the returned reference outlives the call. The failure
    // recorded here does not stop the test, so a caller must check IsObject() before indexing the
    // result: RapidJSON asserts when a value that is no object is indexed by name.
    static const rapidjson::Value none;
    if (!doc_["paths"].HasMember(path) || !doc_["paths"][path].HasMember(method)) {
      ADD_FAILURE() << method << " " << path << " is not described";
      return none;
    }
    return doc_["paths"][path][method];
  }

  // Objects below the value that hold a member name twice, by that name.
  static void CollectDuplicateKeys(const rapidjson::Value& v, std::vector<std::string>& out) {
    if (v.IsObject()) {
      // The set belongs to one object, so the same name at another depth is no duplicate:
      // {"a":1,"b":{"a":2}} reports nothing, while {"a":1,"a":2} reports "a". This works because
      // RapidJSON keeps repeated members when it parses.
      std::set<std::string> seen;
      for (const auto& m : v.GetObject()) {
        if (!seen.insert(m.name.GetString()).second) out.push_back(m.name.GetString());
        CollectDuplicateKeys(m.value, out);
      }
    } else if (v.IsArray()) {
      for (const auto& item : v.GetArray()) CollectDuplicateKeys(item, out);
    }
  }

  // Every "$ref" below the value.
  static void CollectRefs(const rapidjson::Value& v, std::vector<std::string>& out) {
    if (v.IsObject()) {
      for (const auto& m : v.GetObject()) {
        // Only a string counts as a reference. A member of that name with an object or array as
        // its value is searched like any other.
        if (std::string(m.name.GetString()) == "$ref" && m.value.IsString()) out.push_back(m.value.GetString());
        CollectRefs(m.value, out);
      }
    } else if (v.IsArray()) {
      for (const auto& item : v.GetArray()) CollectRefs(item, out);
    }
  }

  rapidjson::Document doc_;
};

TEST_F(CompleteDescription, EveryRegisteredRouteAndNothingElseEachWithItsPurpose) {
  std::set<Operation> described;
  std::vector<std::string> without_summary;
  std::set<std::string> operation_ids;
  // OpenAPI lets a path hold members other than operations, such as shared parameters, so only
  // these method names are read as operations.
  const std::set<std::string> methods = {"get", "head", "post", "put", "delete", "patch", "options"};
  for (const auto& path : doc_["paths"].GetObject()) {
    for (const auto& op : path.value.GetObject()) {
      std::string method = op.name.GetString();
      if (!methods.contains(method)) continue;
      described.emplace(Upper(method), path.name.GetString());
      if (std::string(op.value["summary"].GetString()).empty()) {
        without_summary.push_back(Upper(method) + " " + path.name.GetString());
      }
      // insert() reports false for an id already seen, so two operations sharing an operationId
      // fail here.
      EXPECT_TRUE(operation_ids.insert(op.value["operationId"].GetString()).second) << op.value["operationId"].GetString();
    }
  }
  // Set equality works both ways: a registered route that is not described and a described one
  // that is not registered both fail.
  EXPECT_EQ(described, RegisteredOperations());
  EXPECT_TRUE(without_summary.empty()) << "routes without an entry in docs/operation_notes.cpp: "
                                       << testing::PrintToString(without_summary);
}

TEST_F(CompleteDescription, WhoMayCallEachRoute) {
  // Empty roles mean that no particular role is demanded. Together with authenticated = true, as
  // for /auth/me, any caller with a valid token is meant.
  struct Case {
    const char* method;
    const char* path;
    bool authenticated;
    std::vector<std::string> roles;
  };
  const Case cases[] = {
      {"get", "/public/events", false, {}},
      {"post", "/auth/login", false, {}},
      {"get", "/auth/me", true, {}},
      {"get", "/users", true, {"admin"}},
      {"put", "/users/{id}/role", true, {"admin"}},
  };
  for (const Case& c : cases) {
    const rapidjson::Value& op = Op(c.path, c.method);
    // Op has already recorded the failure, so the remaining cases can still run.
    if (!op.IsObject()) continue;
    const rapidjson::Value& access = op["x-access"];
    EXPECT_EQ(access["authentication"].GetBool(), c.authenticated) << c.path;
    std::vector<std::string> roles;
    for (const auto& role : access["roles"].GetArray()) roles.push_back(role.GetString());
    EXPECT_EQ(roles, c.roles) << c.path;
    EXPECT_EQ(op["security"].Size(), c.authenticated ? 1u : 0u) << c.path;
    const rapidjson::Value& responses = op["responses"];
    // The examples are keyed by the text of the error message. The status is looked up first,
    // because indexing a member that is not there trips a RapidJSON assertion.
    const bool refuses_without_token =
        responses.HasMember("401") &&
        responses["401"]["content"]["application/json"]["examples"].HasMember("Authorization header required");
    EXPECT_EQ(refuses_without_token, c.authenticated) << c.path;
    // The particular message is looked for, not just the status, so a 403 with some other text
    // neither satisfies nor breaks this check. For /auth/me it must be absent, as its role list is
    // empty.
    const bool refuses_other_roles =
        responses.HasMember("403") &&
        responses["403"]["content"]["application/json"]["examples"].HasMember("Insufficient permissions");
    EXPECT_EQ(refuses_other_roles, !c.roles.empty()) << c.path;
  }
}

TEST_F(CompleteDescription, BodiesAnswersAndParameters) {
  const rapidjson::Value& signup = Op("/auth/register", "post");
  ASSERT_TRUE(signup.IsObject());
  EXPECT_STREQ(signup["requestBody"]["content"]["application/json"]["schema"]["$ref"].GetString(),
               "#/components/schemas/RegisterInput");
  const rapidjson::Value& input = doc_["components"]["schemas"]["RegisterInput"];
  std::vector<std::string> required;
  for (const auto& key : input["required"].GetArray()) required.push_back(key.GetString());
  // The vectors are compared in order, so the required keys must be listed as name, email,
  // password.
  EXPECT_EQ(required, (std::vector<std::string>{"name", "email", "password"}));
  EXPECT_EQ(input["properties"]["password"]["minLength"].GetInt(), 6);
  EXPECT_STREQ(input["properties"]["email"]["format"].GetString(), "email");
  EXPECT_TRUE(signup["responses"]["409"]["content"]["application/json"]["examples"].HasMember("Email already registered"));

  const rapidjson::Value& me = Op("/auth/me", "get");
  ASSERT_TRUE(me.IsObject());
  const rapidjson::Value& unauthorized = me["responses"]["401"]["content"]["application/json"]["examples"];
  for (const char* text : {"Authorization header required", "Invalid authorization format", "Invalid or expired token"}) {
    EXPECT_TRUE(unauthorized.HasMember(text)) << text;
  }

  const rapidjson::Value& role = Op("/users/{id}/role", "put");
  ASSERT_TRUE(role.IsObject());
  // The size is asserted before element 0 is read, which must not happen on an empty array.
  ASSERT_EQ(role["parameters"].Size(), 1u);
  EXPECT_STREQ(role["parameters"][0]["name"].GetString(), "id");
  EXPECT_STREQ(role["parameters"][0]["in"].GetString(), "path");
  EXPECT_STREQ(role["responses"]["200"]["content"]["application/json"]["schema"]["$ref"].GetString(),
               "#/components/schemas/User");
}

TEST_F(CompleteDescription, RecordSchemasFollowTheRecordsNoKeyTwiceAndEveryReferenceResolves) {
  const rapidjson::Value& user = doc_["components"]["schemas"]["User"]["properties"];
  EXPECT_TRUE(user.HasMember("email"));
  EXPECT_FALSE(user.HasMember("password"));
  EXPECT_TRUE(user["organizer_status"]["nullable"].GetBool());
  EXPECT_STREQ(doc_["components"]["schemas"]["Event"]["properties"]["CreatedAt"]["format"].GetString(), "date-time");

  std::vector<std::string> duplicates;
  CollectDuplicateKeys(doc_, duplicates);
  EXPECT_EQ(duplicates, std::vector<std::string>{});

  std::vector<std::string> refs;
  CollectRefs(doc_, refs);
  // Without this, a document with no references at all would pass the loop below unchecked.
  EXPECT_FALSE(refs.empty());
  for (const std::string& ref : refs) {
    const std::string prefix = "#/components/schemas/";
    // This has to be fatal: substr below throws when the reference is shorter than the prefix. For
    // "#/components/schemas/User" it leaves "User", the key looked up among the schemas.
    ASSERT_TRUE(ref.starts_with(prefix)) << ref;
    EXPECT_TRUE(doc_["components"]["schemas"].HasMember(ref.substr(prefix.size()).c_str())) << ref;
  }
}

// Contract-test generators stop at a schema that refers back to itself.
TEST_F(CompleteDescription, NoSchemaReachesItselfThroughReferences) {
  const rapidjson::Value& schemas = doc_["components"]["schemas"];
  std::map<std::string, std::set<std::string>> edges;
  for (const auto& schema : schemas.GetObject()) {
    std::vector<std::string> refs;
    CollectRefs(schema.value, refs);
    // The part after the last slash is the schema's name, so a "$ref" to
    // "#/components/schemas/User" found anywhere inside Event, at any depth, becomes the edge
    // Event to User.
    for (const std::string& ref : refs) edges[schema.name.GetString()].insert(ref.substr(ref.rfind('/') + 1));
  }
  for (const auto& schema : schemas.GetObject()) {
    const std::string start = schema.name.GetString();
    // The start is deliberately not put in the set beforehand, so finding it there afterwards
    // proves a cycle. With A to B and B to A, starting from A: B is reached, which queues A, then
    // A is reached and the test fails. A schema that refers straight to itself is caught the same
    // way.
    std::set<std::string> reached;
    std::vector<std::string> pending(edges[start].begin(), edges[start].end());
    while (!pending.empty()) {
      std::string next = pending.back();
      pending.pop_back();
      // Names already reached are not expanded again. This is what ends the loop when the walk
      // enters a cycle that does not contain the start.
      if (!reached.insert(next).second) continue;
      for (const std::string& to : edges[next]) pending.push_back(to);
    }
    EXPECT_FALSE(reached.contains(start)) << start << " refers back to itself";
  }
}

TEST_F(CompleteDescription, AnswersSayWhatTheServerSends) {
  const rapidjson::Value& schemas = doc_["components"]["schemas"];
  // Lists the server answers as null when empty.
  for (const char* path : {"/api/user/joined-events", "/api/organizer/events", "/api/admin/organizers"}) {
    const rapidjson::Value& op = Op(path, "get");
    if (!op.IsObject()) continue;
    const rapidjson::Value& schema = op["responses"]["200"]["content"]["application/json"]["schema"];
    // The flag may be left out of a schema, so its presence is checked before it is read.
    EXPECT_TRUE(schema.HasMember("nullable") && schema["nullable"].GetBool()) << path;
    EXPECT_TRUE(op["responses"]["200"]["content"]["application/json"].HasMember("example")) << path;
  }
  // Every answer object and record lists its keys as required.
  for (const char* name : {"JoinedEvent", "OrganizerEvent", "OrganizerSummary", "OrganizerDetails", "Event", "User"}) {
    const rapidjson::Value& schema = schemas[name];
    ASSERT_TRUE(schema.HasMember("properties")) << name;
    // The comparison is by count, so a property added without an entry in the required list makes
    // the two differ.
    EXPECT_EQ(schema["required"].Size(), schema["properties"].MemberCount()) << name;
  }
  EXPECT_TRUE(schemas["Event"]["properties"]["ID"]["readOnly"].GetBool());
  EXPECT_TRUE(schemas["Event"]["properties"]["is_featured"]["readOnly"].GetBool());
  // A writable property must leave the flag out altogether; a readOnly of false would fail too.
  EXPECT_FALSE(schemas["Event"]["properties"]["title"].HasMember("readOnly"));
  EXPECT_EQ(schemas["User"]["properties"]["role"]["enum"].Size(), 4u);
  EXPECT_EQ(schemas["EventRegistration"]["properties"]["status"]["enum"].Size(), 3u);

  const rapidjson::Value& messages = Op("/api/chat/conversations/{conversationID}/messages", "get");
  if (messages.IsObject()) {
    for (const auto& p : messages["parameters"].GetArray()) {
      const std::string name = p["name"].GetString();
      // The limit is the largest 32-bit unsigned value, 2^32 - 1, hence GetUint: the number does
      // not fit a signed int.
      if (name == "conversationID") EXPECT_EQ(p["schema"]["maximum"].GetUint(), 4294967295u);
      else EXPECT_STREQ(p["schema"]["type"].GetString(), "integer") << name;
    }
  }
  // One wildcard operation stands for all the files under /swagger/, so its 200 answer has to list
  // the type of each kind of file. The keys are bare media types, without the charset that the
  // real headers carry.
  const rapidjson::Value& pages = Op("/swagger/{any}", "get");
  if (pages.IsObject()) {
    std::set<std::string> types;
    for (const auto& t : pages["responses"]["200"]["content"].GetObject()) types.insert(t.name.GetString());
    EXPECT_EQ(types, (std::set<std::string>{"application/json", "text/html", "application/javascript", "text/css",
                                            "image/png"}));
  }
}

}  // namespace
