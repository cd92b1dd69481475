// The API description pages under /swagger/, over real HTTP.
#include <gtest/gtest.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "support/test_app.h"

namespace {

using support::Get;
using support::HttpResponse;
using support::Send;

// The JSON text in compact form, members in their written order; "" when it
// is not JSON.
std::string Compact(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  if (d.HasParseError()) return "";
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  d.Accept(writer);
  return out.GetString();
}

TEST(ApiDocs, TheDocumentAsDescribed) {
  HttpResponse r = Get("/swagger/doc.json");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("Content-Type"), "application/json; charset=utf-8");

  const std::string json_type = R"("consumes":["application/json"],"produces":["application/json"],)";
  const std::string event_body =
      R"({"description":"Event Data","name":"event","in":"body","required":true,"schema":{"$ref":"#/definitions/models.Event"}})";
  const std::string id_param =
      R"({"type":"integer","description":"Event ID","name":"id","in":"path","required":true})";
  const std::string event_answer = R"({"200":{"description":"OK","schema":{"$ref":"#/definitions/models.Event"}}})";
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
  EXPECT_NE(page.body.find("\"doc.json\""), std::string::npos);

  struct Case {
    const char* name;
    const char* content_type;
    const char* starts_with;
  };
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
    EXPECT_GT(r.body.size(), 100u) << f.name;
    EXPECT_TRUE(r.body.starts_with(f.starts_with)) << f.name;
  }
  EXPECT_NE(Get("/swagger/swagger-ui-bundle.js").body.find("SwaggerUIBundle"), std::string::npos);
}

TEST(ApiDocs, OtherNamesAndMethods) {
  struct Case {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* body;
  };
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
    if (c.status == 404) EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8") << c.name;
  }
}

TEST(ApiDocs, DirectoryLeadsToThePage) {
  HttpResponse bare = Get("/swagger");
  EXPECT_EQ(bare.status, 301);
  EXPECT_EQ(bare.Header("Location"), "/swagger/");
  HttpResponse dir = Get("/swagger/");
  EXPECT_EQ(dir.status, 301);
  EXPECT_EQ(dir.Header("Location"), "/swagger/index.html");
}

}  // namespace
