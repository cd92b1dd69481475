// The API description document: filling its template, the information
// record, the registry and the browser files' content types.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <vector>

#include "docs/assets.h"
#include "docs/record_schemas.h"
#include "docs/swagger_info.h"
#include "docs/template_fill.h"

namespace {

using docs::FillTemplate;
using docs::TemplateValue;

// The field lookup handed to FillTemplate(): a text, a list, an empty list, and nothing for an
// unknown name. The title holds quotes, a tab and angle brackets because the placeholder forms
// treat these differently.
std::optional<TemplateValue> Fields(std::string_view name) {
  if (name == "Title") return std::string("Say \"hi\"\tnow <b>");
  if (name == "Schemes") return std::vector<std::string>{"http", "https"};
  if (name == "None") return std::vector<std::string>{};
  return std::nullopt;
}

TEST(DocTemplate, Placeholders) {
  struct Case {
    const char* name;
    const char* tmpl;
    // Nothing here means that the template as a whole must be refused, not filled in part.
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain text", "{\"a\": 1}", "{\"a\": 1}"},
      {"bare field as it stands", "[{{.Title}}]", "[Say \"hi\"\tnow <b>]"},
      {"escape: tabs and quotes", "[{{escape .Title}}]", "[Say \\\"hi\\\"\\tnow <b>]"},
      {"marshal a text", "{{ marshal .Title }}", R"("Say \"hi\"\tnow \u003cb\u003e")"},
      {"marshal a list", "{{marshal .Schemes}}", R"(["http","https"])"},
      {"marshal an empty list", "{{ marshal .None }}", "[]"},
      {"several placeholders", "{{.Title}}|{{marshal .None}}", "Say \"hi\"\tnow <b>|[]"},
      {"closing braces outside a placeholder", "{\"a\": {\"b\": {}}}", "{\"a\": {\"b\": {}}}"},
      {"unknown field", "{{.Nope}}", std::nullopt},
      {"unknown function", "{{upper .Title}}", std::nullopt},
      {"escape of a list", "{{escape .Schemes}}", std::nullopt},
      {"bare list", "{{.Schemes}}", std::nullopt},
      {"no dot", "{{Title}}", std::nullopt},
      {"unclosed", "{{.Title", std::nullopt},
      {"empty", "{{}}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillTemplate(c.tmpl, "{{", "}}", Fields), c.want) << c.name;
  }
}

TEST(DocTemplate, OtherDelimiters) {
  // Once other delimiters are given, double braces are ordinary text and must come through
  // unchanged.
  EXPECT_EQ(FillTemplate("<%.Title%> {{.Title}}", "<%", "%>", Fields), "Say \"hi\"\tnow <b> {{.Title}}");
}

// Parses the document and returns its description. Text that does not parse, or lacks "info",
// yields a marker instead, so the comparison fails with a readable message.
std::string DescriptionOf(const std::string& doc) {
  rapidjson::Document d;
  d.Parse(doc.c_str());
  if (d.HasParseError() || !d.IsObject() || !d.HasMember("info")) return "<not a document>";
  return d["info"]["description"].GetString();
}

TEST(SwaggerInfo, DescriptionWithLineBreaksTabsAndQuotesStaysValidJson) {
  docs::SwaggerInfo info = docs::MakeSwaggerInfo("example.org:8080");
  // Raw line breaks, tabs or quotes would end or break a JSON string; getting the same text back
  // after parsing shows that they were escaped.
  info.Description = "Two\nlines\twith \"quotes\"";
  EXPECT_EQ(DescriptionOf(info.ReadDoc()), "Two\nlines\twith \"quotes\"");
}

TEST(SwaggerInfo, TemplateThatCannotBeFilledIsServedUnfilled) {
  docs::SwaggerInfo info = docs::MakeSwaggerInfo("example.org:8080");
  // One field is known and one is not: the known one must stay unfilled too.
  info.SwaggerTemplate = R"({"title": "{{.Title}}", "x": "{{.Missing}}"})";
  EXPECT_EQ(info.ReadDoc(), info.SwaggerTemplate);
}

TEST(SwaggerInfo, RegistryFindsDocumentsByInstanceName) {
  docs::SwaggerInfo info = docs::MakeSwaggerInfo("first.example:8080");
  info.InfoInstanceName = "registry-test";
  docs::Register(info);
  // Changes the local record under the same instance name; the second registration has to replace
  // the first.
  info.Host = "second.example:8080";
  docs::Register(info);

  std::optional<std::string> doc = docs::ReadDoc("registry-test");
  // An ASSERT, because the next line dereferences the result.
  ASSERT_TRUE(doc);
  // The match includes the space after the colon, so it depends on the template's layout as well
  // as on the host.
  EXPECT_NE(doc->find("\"host\": \"second.example:8080\""), std::string::npos);
  EXPECT_EQ(docs::ReadDoc("never-registered"), std::nullopt);
}

TEST(BrowserFiles, ContentTypes) {
  struct Case {
    const char* name;
    std::optional<std::string_view> want;
  };
  // Names must match exactly: a leading "../" or a trailing slash is not trimmed away to reach a
  // known file.
  const Case cases[] = {
      {"swagger-ui.css", "text/css; charset=utf-8"},
      {"swagger-ui-bundle.js", "application/javascript; charset=utf-8"},
      {"swagger-ui-standalone-preset.js", "application/javascript; charset=utf-8"},
      {"favicon-32x32.png", "image/png"},
      {"oauth2-redirect.html", "text/html; charset=utf-8"},
      // Files of the package that the page does not load are not served.
      {"swagger-initializer.js", std::nullopt},
      {"package.json", std::nullopt},
      {"swagger-ui.css.map", std::nullopt},
      {"../swagger-ui.css", std::nullopt},
      {"swagger-ui.css/", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(docs::AssetContentType(c.name), c.want) << c.name;
  // The extension alone decides here, so x.json has a type although package.json is refused above;
  // ".js" has no name before its dot and gets none.
  EXPECT_EQ(docs::ContentTypeByExtension("x.json"), "application/json; charset=utf-8");
  EXPECT_EQ(docs::ContentTypeByExtension(".js"), std::nullopt);
}

TEST(CompleteDescription, EveryAssociationOfEveryRecordHasItsSchema) {
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
  // associations that lack a schema.
  EXPECT_EQ(docs::UndescribedAssociations(), std::vector<std::string>{});
}

}  // namespace
