/*
 * Binds JSON texts to a record through a list of field descriptors and checks both the outcome and
 * the exact error text. Each test passes a body to Bind, which hands BindJson pointers to the
 * members of a Sample; an empty optional means success, otherwise the result holds the message.
 * The first tests cover syntax and where reading stops, the later ones how values are converted,
 * how member names are matched and what null, absent or repeated members leave behind. Records
 * start from known values wherever a test must tell "unchanged" from "overwritten".
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scoped_tz.h"
#include "json/binding.h"

namespace {

using util::Time;
using json::BindJson;
using json::BodyField;

// A body record with one field of every kind the binding supports.
struct Sample {
  std::uint64_t id = 0;
  std::int64_t count = 0;
  double cost = 0;
  bool active = false;
  std::string name;
  Time starts;
  // The optional members tell "no value" apart from a zero or an empty text: 0 sent for
  // category_id leaves an optional that holds 0.
  std::optional<std::uint64_t> category_id;
  std::optional<std::string> reason;
  std::optional<Time> ends;
  std::optional<std::vector<std::string>> pages;

  // The descriptors point into this very object, so the record must outlive the returned list and
  // stay where it is while the list is in use. The second entry is the member name looked up in
  // the body and shown in messages.
  std::vector<BodyField> Fields() {
    return {
        {"ID", "id", &id, ""},
        {"Count", "count", &count, ""},
        {"Cost", "cost", &cost, ""},
        {"Active", "active", &active, ""},
        {"Name", "name", &name, ""},
        {"Starts", "starts", &starts, ""},
        {"CategoryID", "category_id", &category_id, ""},
        {"Reason", "reason", &reason, ""},
        {"Ends", "ends", &ends, ""},
        {"Pages", "pages", &pages, ""},
    };
  }
};

// Writes into the caller's record, so a test can preset values, bind several bodies in turn and
// inspect what each one left.
std::optional<std::string> Bind(std::string_view body, Sample& s) { return BindJson(body, s.Fields()); }

// Binds into a throwaway record, for tests where only the returned message matters.
std::optional<std::string> Bind(std::string_view body) {
  Sample s;
  return Bind(body, s);
}

struct ErrorCase {
  std::string body;
  std::string want;
};

// A body with nothing but blanks, tabs and line breaks counts as empty and reads "EOF", which
// differs from the "unexpected EOF" of a value that was begun.
TEST(BodyBinding, EmptyBodiesReadAsEOF) {
  for (const char* body : {"", " ", "   ", "\n", " \t\r\n "}) {
    EXPECT_EQ(Bind(body), std::optional<std::string>("EOF")) << "[" << body << "]";
  }
}

// Each body is a valid beginning that stops too early: inside a literal, a number, an escape, a
// surrogate pair or an open container. A number that ends the input is cut short only if its own
// form is incomplete, as in "-", or if its container is still open, as in {"count":12; a bare 12
// is a complete value.
TEST(BodyBinding, TruncatedBodiesReadAsUnexpectedEOF) {
  const char* cases[] = {
      "{",
      " {",
      "{\"name\":",
      "{\"name\"",
      "{\"name\"  ",
      "{\"name\":\"Ann",
      "{\"name\":\"Ann\"",
      "{\"name\":\"Ann\",",
      "{\"count\":12",
      "{\"count\":-",
      "{\"count\":1.",
      "{\"count\":1e",
      "{\"count\":1e+",
      "{\"active\":tr",
      "{\"reason\":nul",
      "{\"name\":\"\\",
      "{\"name\":\"\\u00",
      "{\"name\":\"\\ud83d",
      "{\"name\":\"\\ud83d\\",
      "{\"name\":\"\\ud83d\\u",
      "{\"name\":\"\\ud83d\\ude0",
      "[1,",
      "[",
      "[1",
      "\"abc",
      "tru",
      "-",
      "{\"pages\":[\"a\",",
  };
  for (const char* body : cases) {
    EXPECT_EQ(Bind(body), std::optional<std::string>("unexpected EOF")) << body;
  }
}

TEST(BodyBinding, MalformedBodiesGiveOneLineDescription) {
  // The message names the first character that cannot continue the text, so 01 fails at the 1: a
  // leading 0 already ends the number, and a comma or brace must follow. Bodies with a NUL are
  // built with an explicit length (14 bytes for the longer one), because construction from a plain
  // literal would stop at the NUL.
  const ErrorCase cases[] = {
      {"x", "invalid character 'x' looking for beginning of value"},
      {"  }", "invalid character '}' looking for beginning of value"},
      {"{'name':1}", "invalid character '\\'' looking for beginning of object key string"},
      {"{name:1}", "invalid character 'n' looking for beginning of object key string"},
      {"{\"name\" 1}", "invalid character '1' after object key"},
      {"{\"count\":1 2}", "invalid character '2' after object key:value pair"},
      {"{\"count\":01}", "invalid character '1' after object key:value pair"},
      {"{\"count\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"active\":tru}", "invalid character '}' in literal true (expecting 'e')"},
      {"{\"active\":fals3}", "invalid character '3' in literal false (expecting 'e')"},
      {"{\"reason\":nil}", "invalid character 'i' in literal null (expecting 'u')"},
      {"{\"count\":-x}", "invalid character 'x' in numeric literal"},
      {"{\"count\":+1}", "invalid character '+' looking for beginning of value"},
      {"{\"count\":1.x}", "invalid character 'x' after decimal point in numeric literal"},
      {"{\"count\":1ex}", "invalid character 'x' in exponent of numeric literal"},
      {"{\"name\":\"\\x\"}", "invalid character 'x' in string escape code"},
      {"{\"name\":\"a\x01\"}", "invalid character '\\x01' in string literal"},
      {"{\"name\":\"a\nb\"}", "invalid character '\\n' in string literal"},
      {std::string("{\"name\":\"a\0b\"}", 14), "invalid character '\\x00' in string literal"},
      {std::string("\0", 1), "invalid character '\\x00' looking for beginning of value"},
      {"{\"name\":\"\\u12G4\"}", "invalid character 'G' in \\u hexadecimal character escape"},
      {"{\"name\":\"\\ud83d\\u00zz\"}", "invalid character 'z' in \\u hexadecimal character escape"},
      {"{\"name\":\"\\ud83dx\"}", "invalid UTF-16 surrogate pair in \\u escape"},
      {"{\"cost\":1e400}", "number 1e400 is out of range"},
  };
  for (const ErrorCase& c : cases) {
    const auto got = Bind(c.body);
    EXPECT_EQ(got, std::optional<std::string>(c.want)) << c.body;
    // EXPECT_EQ does not end the test on failure, so the optional is tested before it is read. A
    // raw line feed in the body has to appear in the message as the two characters \n, which keeps
    // the text to one line.
    if (got) {
      EXPECT_EQ(got->find('\n'), std::string::npos) << c.body;
    }
  }
}

// Reading stops at the end of the first complete value, so even a stray brace or the start of a
// second object after it is no error.
TEST(BodyBinding, OnlyTheFirstValueIsRead) {
  const char* cases[] = {
      R"({"name":"Ann"} garbage)",
      R"({"name":"Ann"}{"name":"Bob"})",
      R"({"name":"Ann"}})",
      "{\"name\":\"Ann\"}\n{",
      "  {\"name\":\"Ann\"}  ",
  };
  for (const char* body : cases) {
    Sample s;
    EXPECT_EQ(Bind(body, s), std::nullopt) << body;
    // Shows that the first object was really bound and that a second one, with "Bob", did not
    // overwrite it.
    EXPECT_EQ(s.name, "Ann") << body;
  }
}

// Arrays, strings, numbers and booleans are well-formed JSON but have no members to bind, so they
// fail by kind, even the empty array.
TEST(BodyBinding, TopLevelValueMustBeAnObject) {
  const ErrorCase cases[] = {
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {"\"text\"", "json: cannot unmarshal string into value of type object"},
      {"12", "json: cannot unmarshal number into value of type object"},
      {"true", "json: cannot unmarshal bool into value of type object"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Bind(c.body), std::optional<std::string>(c.want)) << c.body;
  }
  Sample s;
  // With a type name given, the message uses it in place of the general word "object".
  EXPECT_EQ(BindJson("[1]", "RegisterInput", s.Fields()),
            std::optional<std::string>("json: cannot unmarshal array into value of type RegisterInput"));
}

// A null body succeeds and touches nothing, not even the optional reason. That differs from a null
// member, which empties an optional.
TEST(BodyBinding, TopLevelNullLeavesEverything) {
  Sample s;
  s.name = "keep";
  s.reason = "keep";
  EXPECT_EQ(Bind("null", s), std::nullopt);
  EXPECT_EQ(Bind(" null garbage", s), std::nullopt);
  EXPECT_EQ(s.name, "keep");
  EXPECT_EQ(s.reason, "keep");
}

TEST(BodyBinding, FillsEveryKind) {
  // The times in the body carry their own offsets, so the instants compared below are the same in
  // whatever zone the test runs.
  testing_support::ScopedTZ tz("Europe/Paris");
  Sample s;
  const auto err = Bind(R"({
      "id": 18446744073709551615, "count": -9223372036854775808, "cost": 1e2,
      "active": true, "name": "caf\u00e9 \ud83d\ude00 \"q\" <b>",
      "starts": "2024-03-05T14:07:09.12+01:00", "category_id": 0, "reason": "",
      "ends": "2024-03-05T13:07:09Z", "pages": ["dashboard", null, "events"]})",
                        s);
  ASSERT_EQ(err, std::nullopt);
  // Both integers sit at the edge of their 64-bit type; a detour through double would round
  // 18446744073709551615 and lose the exact value.
  EXPECT_EQ(s.id, 18446744073709551615ULL);
  EXPECT_EQ(s.count, INT64_MIN);
  EXPECT_EQ(s.cost, 100.0);
  EXPECT_TRUE(s.active);
  // The escaped pair d83d de00 joins into the single code point U+1F600, four bytes in UTF-8,
  // instead of two separate characters.
  EXPECT_EQ(s.name, "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" <b>");
  // 14:07:09.12 at +01:00 is 13:07:09.12 UTC, so starts is the same second as ends plus 120000000
  // nanoseconds.
  EXPECT_EQ(s.starts.UnixNanos(), 1709644029'120000000LL);
  EXPECT_EQ(s.category_id, std::optional<std::uint64_t>(0));
  EXPECT_EQ(s.reason, std::optional<std::string>(""));
  ASSERT_TRUE(s.ends.has_value());
  EXPECT_EQ(s.ends->UnixNanos(), 1709644029'000000000LL);
  // A null inside the list keeps its place as an empty text, so the elements after it do not move
  // up.
  EXPECT_EQ(s.pages, (std::optional<std::vector<std::string>>({"dashboard", "", "events"})));
}

TEST(BodyBinding, NumberForms) {
  struct Case {
    const char* body;
    double cost;
  };
  // A value too small for a double, such as 1e-400, becomes 0 without an error, and a 23-digit
  // integer is rounded to the nearest double.
  const Case cases[] = {
      {R"({"cost":0})", 0},     {R"({"cost":-0})", -0.0},   {R"({"cost":1.5})", 1.5},
      {R"({"cost":7.0})", 7},   {R"({"cost":1E3})", 1000},  {R"({"cost":2.5e-1})", 0.25},
      {R"({"cost":1e-400})", 0}, {R"({"cost":12345678901234567890123})", 1.2345678901234568e22},
  };
  for (const Case& c : cases) {
    Sample s;
    ASSERT_EQ(Bind(c.body, s), std::nullopt) << c.body;
    EXPECT_EQ(s.cost, c.cost) << c.body;
  }
  Sample s;
  // The signed field takes -0 as 0, while the unsigned id refuses the same text.
  ASSERT_EQ(Bind(R"({"count":-0,"id":0})", s), std::nullopt);
  EXPECT_EQ(s.count, 0);
  ASSERT_EQ(Bind(R"({"count":9223372036854775807})", s), std::nullopt);
  EXPECT_EQ(s.count, INT64_MAX);
}

TEST(BodyBinding, WrongTypesFailTheBinding) {
  // Integer fields go by how the number is written, not by its value: 7.0 and 1e2 are whole but
  // still refused. The message repeats the number as it stood in the body. Optionals are reported
  // under the type they hold, and a bad list element under the element type: {"pages":{}} names
  // []string, {"pages":["a",1]} names string.
  const ErrorCase cases[] = {
      {R"({"id":-1})", "json: cannot unmarshal number -1 into field id of type uint64"},
      {R"({"id":-0})", "json: cannot unmarshal number -0 into field id of type uint64"},
      {R"({"id":1.5})", "json: cannot unmarshal number 1.5 into field id of type uint64"},
      {R"({"id":7.0})", "json: cannot unmarshal number 7.0 into field id of type uint64"},
      {R"({"id":1e2})", "json: cannot unmarshal number 1e2 into field id of type uint64"},
      {R"({"id":18446744073709551616})",
       "json: cannot unmarshal number 18446744073709551616 into field id of type uint64"},
      {R"({"id":"7"})", "json: cannot unmarshal string into field id of type uint64"},
      {R"({"id":true})", "json: cannot unmarshal bool into field id of type uint64"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field count of type int64"},
      {R"({"count":-1.5})", "json: cannot unmarshal number -1.5 into field count of type int64"},
      {R"({"count":"12"})", "json: cannot unmarshal string into field count of type int64"},
      {R"({"cost":"1.5"})", "json: cannot unmarshal string into field cost of type float64"},
      {R"({"cost":1.8e308})", "json: cannot unmarshal number 1.8e308 into field cost of type float64"},
      {R"({"active":1})", "json: cannot unmarshal number 1 into field active of type bool"},
      {R"({"active":"true"})", "json: cannot unmarshal string into field active of type bool"},
      {R"({"name":5})", "json: cannot unmarshal number 5 into field name of type string"},
      {R"({"name":false})", "json: cannot unmarshal bool into field name of type string"},
      {R"({"name":{}})", "json: cannot unmarshal object into field name of type string"},
      {R"({"name":["a"]})", "json: cannot unmarshal array into field name of type string"},
      {R"({"starts":5})", "json: cannot unmarshal number 5 into field starts of type time.Time"},
      {R"({"starts":"yesterday"})", R"(json: cannot parse "yesterday" as an RFC 3339 time for field starts)"},
      {R"({"starts":"2024-03-05 14:07:09"})",
       R"(json: cannot parse "2024-03-05 14:07:09" as an RFC 3339 time for field starts)"},
      {R"({"ends":""})", R"(json: cannot parse "" as an RFC 3339 time for field ends)"},
      {R"({"category_id":-3})", "json: cannot unmarshal number -3 into field category_id of type uint64"},
      {R"({"reason":1})", "json: cannot unmarshal number 1 into field reason of type string"},
      {R"({"pages":"dashboard"})", "json: cannot unmarshal string into field pages of type []string"},
      {R"({"pages":{}})", "json: cannot unmarshal object into field pages of type []string"},
      {R"({"pages":["a",1]})", "json: cannot unmarshal number 1 into field pages of type string"},
      {R"({"pages":[["a"]]})", "json: cannot unmarshal array into field pages of type string"},
      // Syntax faults come first, wherever they are.
      {R"({"id":"x","name":tru})", "invalid character '}' in literal true (expecting 'e')"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(Bind(c.body), std::optional<std::string>(c.want)) << c.body;
  }
  Sample s;
  // The given type name is put before the member, so "id" becomes "Sample.id".
  EXPECT_EQ(BindJson(R"({"id":-1})", "Sample", s.Fields()),
            std::optional<std::string>("json: cannot unmarshal number -1 into field Sample.id of type uint64"));
}

TEST(BodyBinding, MemberNamesMatchExactlyThenIgnoringCase) {
  struct Case {
    const char* body;
    const char* name;
  };
  const Case cases[] = {
      {R"({"name":"a"})", "a"},
      {R"({"NAME":"a"})", "a"},
      {R"({"Name":"a"})", "a"},
      {R"({"nAmE":"a"})", "a"},
      {R"({"n\u0061me":"a"})", "a"},
      {R"({"name ":"a"})", ""},    // not the same name
      {R"({"names":"a"})", ""},
      {R"({"name":"a","name":"b"})", "b"},  // last wins
      {R"({"name":"a","NAME":"b"})", "b"},
      {R"({"NAME":"a","name":"b"})", "b"},
  };
  for (const Case& c : cases) {
    Sample s;
    ASSERT_EQ(Bind(c.body, s), std::nullopt) << c.body;
    EXPECT_EQ(s.name, c.name) << c.body;
  }

  // An exact match wins over an earlier field that matches only ignoring case.
  std::int64_t lower = 0, upper = 0;
  const std::vector<BodyField> fields = {{"Lower", "value", &lower, ""}, {"Upper", "VALUE", &upper, ""}};
  ASSERT_EQ(BindJson(R"({"VALUE":1})", fields), std::nullopt);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 1);
  ASSERT_EQ(BindJson(R"({"Value":2})", fields), std::nullopt);  // first case-insensitive match
  // "Value" equals neither name exactly, so the first field in the list takes it; upper still
  // holds the 1 from the body before.
  EXPECT_EQ(lower, 2);
  EXPECT_EQ(upper, 1);
}

TEST(BodyBinding, UnknownMembersAreIgnored) {
  Sample s;
  // Skipping an unknown member, however deeply nested, does not end the checks: id comes after it
  // and is a known field, so its text still fails the binding.
  ASSERT_EQ(Bind(R"({"unknown":{"deep":[1,2.5e9,{"x":null}],"s":"\u0000"},"name":"a","id":"not checked",)"
                 R"("other":-1})",
                 s),
            std::optional<std::string>("json: cannot unmarshal string into field id of type uint64"));
  EXPECT_EQ(Bind(R"({"unknown":{"deep":[1,2.5e9,{"x":null}]},"name":"a","extra":true})", s), std::nullopt);
  EXPECT_EQ(s.name, "a");
}

TEST(BodyBinding, NullOrAbsentLeavesTheCurrentValue) {
  Sample s;
  s.id = 9;
  s.name = "keep";
  s.active = true;
  s.starts = Time::FromUnixSeconds(5);
  s.reason = "old";
  s.category_id = 4;
  s.pages = std::vector<std::string>{"x"};
  // Null leaves plain members as they were but empties optionals; category_id is missing from the
  // body so that absence can be compared with null.
  ASSERT_EQ(Bind(R"({"id":null,"name":null,"active":null,"starts":null,"reason":null,"pages":null})", s),
            std::nullopt);
  EXPECT_EQ(s.id, 9u);
  EXPECT_EQ(s.name, "keep");
  EXPECT_TRUE(s.active);
  EXPECT_EQ(s.starts, Time::FromUnixSeconds(5));
  EXPECT_EQ(s.reason, std::nullopt);  // an optional is emptied by null
  EXPECT_EQ(s.pages, std::nullopt);
  EXPECT_EQ(s.category_id, std::optional<std::uint64_t>(4));  // absent: unchanged

  Sample fresh;
  ASSERT_EQ(Bind("{}", fresh), std::nullopt);
  EXPECT_EQ(fresh.id, 0u);
  EXPECT_EQ(fresh.name, "");
  EXPECT_TRUE(fresh.starts.IsZero());
  EXPECT_EQ(fresh.pages, std::nullopt);
}

TEST(BodyBinding, ListsPresentEmptyAndReplaced) {
  Sample s;
  // An empty list yields an optional that holds an empty vector, so "sent but empty" stays
  // distinct from "not sent".
  ASSERT_EQ(Bind(R"({"pages":[]})", s), std::nullopt);
  ASSERT_TRUE(s.pages.has_value());
  EXPECT_TRUE(s.pages->empty());
  s.pages = std::vector<std::string>{"a", "b", "c"};
  // The new list replaces the old one: three elements become one, nothing is appended.
  ASSERT_EQ(Bind(R"({"pages":["z"]})", s), std::nullopt);
  EXPECT_EQ(s.pages, (std::optional<std::vector<std::string>>({"z"})));
}

// Members inside other values never reach the record's fields, whatever their names.
TEST(BodyBinding, OnlyTopLevelMembersAndListElementsAreBound) {
  Sample s;
  // Sample has no list of numbers, so this one is added to the descriptors by hand and must
  // outlive them in the same way.
  std::optional<std::vector<std::uint64_t>> ids;
  std::vector<BodyField> fields = s.Fields();
  fields.push_back({"IDs", "ids", &ids, ""});
  // The nested name, 5, and pages, 1, would be type errors if they were taken for the record's own
  // fields, so success here proves they are skipped. A null among the numbers becomes 0.
  ASSERT_EQ(BindJson(R"({"unknown":{"name":5,"pages":1,"ids":[{"x":1}]},"pages":["a",null,"b"],)"
                     R"("ids":[3,null,18446744073709551615],"other":[{"name":"inner"}],"name":"n"})",
                     fields),
            std::nullopt);
  EXPECT_EQ(s.name, "n");
  EXPECT_EQ(s.pages, (std::optional<std::vector<std::string>>({"a", "", "b"})));
  EXPECT_EQ(ids, (std::optional<std::vector<std::uint64_t>>({3, 0, 18446744073709551615u})));
  EXPECT_EQ(BindJson(R"({"ids":[1,{}]})", fields),
            std::optional<std::string>("json: cannot unmarshal object into field ids of type uint64"));
}

TEST(BodyBinding, InvalidUtf8InTextsBecomesReplacementCharacter) {
  Sample s;
  // The literal is split after \xff because a hex escape takes in every hex digit that follows,
  // and "b" is one. The same holds for \xbd in the expected text.
  ASSERT_EQ(Bind("{\"name\":\"a\xff" "b\xc3\"}", s), std::nullopt);
  // Each bad byte becomes U+FFFD (ef bf bd). The lone lead byte c3 stands right before the closing
  // quote and must not swallow it.
  EXPECT_EQ(s.name, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

TEST(BodyBinding, ZeroTimeTextReadsAsZeroTime) {
  Sample s;
  s.starts = Time::FromUnixSeconds(1);
  // Midnight UTC on the first day of year 1 is the zero time, so the preset value has to be
  // replaced by one for which IsZero holds.
  ASSERT_EQ(Bind(R"({"starts":"0001-01-01T00:00:00Z"})", s), std::nullopt);
  EXPECT_TRUE(s.starts.IsZero());
}

TEST(BodyBinding, NestingDepthIsLimited) {
  // The brackets are never closed either, yet the depth limit is reported first, not "unexpected
  // EOF".
  EXPECT_EQ(Bind(std::string(10001, '[')), std::optional<std::string>("exceeded max depth"));
  // The object and 9000 arrays make 9001 levels, which pass, and the member after them is still
  // bound.
  const std::string deep = R"({"unknown":)" + std::string(9000, '[') + std::string(9000, ']') + R"(,"name":"a"})";
  Sample s;
  EXPECT_EQ(Bind(deep, s), std::nullopt);
  EXPECT_EQ(s.name, "a");
}

}  // namespace
