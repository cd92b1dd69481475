/*
 * Checks the JSON output code from the bottom up: string quoting, number formatting, the streaming
 * Writer and the key-sorted Object. Results are compared as exact text, so the tests also fix
 * spacing, key order and number style. Writer emits in call order and places the commas itself,
 * whereas Object gives its keys in byte order however they were set. An Object gets into a Writer
 * as finished text, through Render and Raw.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scoped_tz.h"
#include "util/number_format.h"

namespace {

using testing_support::ScopedTZ;

// AppendQuoted adds to the end of its target, surrounding quotes included, so an empty string is
// passed to see its output alone.
std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

TEST(JsonQuote, Escaping) {
  struct Case {
    std::string in;
    std::string want;
  };
  // Escaping <, > and & keeps a closing script tag from appearing in the output. The NUL case
  // needs its length, 8, or the string would end at "nul". The U+2028 literal is split because the
  // letters "b" and "c" would otherwise extend the hex escapes before them.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"<tag>", R"("\u003ctag\u003e")"},
      {"Tom & Jerry", R"("Tom \u0026 Jerry")"},
      {"<script>alert('x')</script>", R"("\u003cscript\u003ealert('x')\u003c/script\u003e")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a/b", R"("a/b")"},
      {"line\nbreak\r\ttab", R"("line\nbreak\r\ttab")"},
      {"\b\f", R"("\b\f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},  // DEL is not a control character for JSON
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x89", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\x89\""},
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9" "c", R"("a\u2028b\u2029c")"},
      // Invalid UTF-8: each offending byte becomes U+FFFD.
      {"\xff", "\"\xef\xbf\xbd\""},
      {"a\xc3", "\"a\xef\xbf\xbd\""},                                   // truncated sequence
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                    // truncated 3-byte
      {"\x80x", "\"\xef\xbf\xbdx\""},                                   // stray continuation
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},                    // overlong "/"
      {"\xe0\x80\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},   // overlong 3-byte
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},   // surrogate U+D800
      {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // > U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},                   // U+10FFFF is fine
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                            // a real U+FFFD stays
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Quoted(c.in), c.want) << c.in;
  }
}

TEST(JsonNumbers, Doubles) {
  struct Case {
    double in;
    const char* want;
  };
  // Fixed notation covers 1e-6 up to, but not including, 1e21; outside that range the exponent is
  // written without padding zeros, as in 1e-7. NaN and the infinities have no JSON form and become
  // null.
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {100, "100"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456789.125, "123456789.125"},
      {99.99, "99.99"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::FormatDouble(c.in), c.want) << c.want;
  }
}

TEST(JsonWriter, CommasAndNesting) {
  // The comma depends on what came before at the same nesting level: the first item of a container
  // and the value after a key take none. Empty containers and Raw text count as values, so a comma
  // follows them.
  json::Writer w;
  w.BeginObject();
  w.Key("ID");
  w.Uint(7);
  w.Key("name");
  w.String("a<b");
  w.Key("count");
  w.Int(-3);
  w.Key("cost");
  w.Double(0.5);
  w.Key("ok");
  w.Bool(true);
  w.Key("none");
  w.Null();
  w.Key("list");
  w.BeginArray();
  w.Int(1);
  w.BeginObject();
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.String("x");
  w.EndArray();
  w.Key("raw");
  w.Raw(R"({"b":1})");
  w.Key("empty");
  w.BeginObject();
  w.EndObject();
  w.EndObject();
  EXPECT_EQ(w.str(),
            R"({"ID":7,"name":"a\u003cb","count":-3,"cost":0.5,"ok":true,"none":null,)"
            R"("list":[1,{},[],"x"],"raw":{"b":1},"empty":{}})");
}

TEST(JsonWriter, TopLevelScalarsAndExtremes) {
  json::Writer a;
  // The ends of both 64-bit ranges would come out changed if a value passed through a double or
  // the other signedness on its way.
  a.Int(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a.Take(), "-9223372036854775808");
  json::Writer b;
  b.Uint(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(b.Take(), "18446744073709551615");
  json::Writer c;
  c.BeginArray();
  c.Double(1e21);
  c.Double(-0.0);
  c.EndArray();
  EXPECT_EQ(c.Take(), "[1e+21,-0]");
}

TEST(JsonWriter, Times) {
  // Times are written with the local zone's offset, so the zone is fixed here; otherwise the
  // expected text would depend on the machine.
  ScopedTZ tz("Europe/Paris");
  json::Writer w;
  w.BeginArray();
  // Trailing zeros of the fraction are dropped, so 120000000 nanoseconds become ".12".
  w.Time(util::Time::FromUnixNanos(1709644029'120000000LL));
  // A default-constructed time is written in UTC even though the zone is Paris.
  w.Time(util::Time());
  w.EndArray();
  EXPECT_EQ(w.str(), R"(["2024-03-05T14:07:09.12+01:00","0001-01-01T00:00:00Z"])");
}

TEST(JsonObject, KeysSortedByBytes) {
  json::Object user;
  user.Set("role", "organizer").Set("name", "Ann").Set("id", 7).Set("email", "ann@example.com");
  json::Object answer;
  answer.Set("user", user).Set("token", std::string("abc"));
  EXPECT_EQ(answer.Render(),
            R"({"token":"abc","user":{"email":"ann@example.com","id":7,"name":"Ann","role":"organizer"}})");

  // Byte order: upper case before lower case, "_" between them, shorter prefix first.
  json::Object o;
  // "B" is 0x42, "_" 0x5f, "a" 0x61 and "b" 0x62, so "a_b" comes before "ab". The last key starts
  // with 0xc3 and sorts to the end only if bytes are compared as unsigned.
  o.Set("b", 1).Set("a_b", 2).Set("B", 3).Set("a", 4).Set("ab", 5).Set("\xc3\xa9", 6);
  EXPECT_EQ(o.Render(), "{\"B\":3,\"a\":4,\"a_b\":2,\"ab\":5,\"b\":1,\"\xc3\xa9\":6}");
}

TEST(JsonObject, ValueKinds) {
  ScopedTZ tz("UTC");
  json::Object o;
  // Each kind of value must keep its own form: false must not turn into 0, list elements are
  // escaped like single strings, and SetRaw text goes in unquoted.
  o.Set("s", std::string_view("x&y"))
      .Set("i", std::int64_t{-5})
      .Set("u", std::uint64_t{5})
      .Set("d", 0.1)
      .Set("f", false)
      .Set("t", util::Time::FromUnixSeconds(0))
      .Set("z", util::Time())
      .Set("list", std::vector<std::string>{"a", "<b>"})
      .Set("empty", std::vector<std::string>{})
      .SetNull("n")
      .SetRaw("r", "[1,2]");
  EXPECT_EQ(o.Render(),
            R"({"d":0.1,"empty":[],"f":false,"i":-5,"list":["a","\u003cb\u003e"],"n":null,)"
            R"("r":[1,2],"s":"x\u0026y","t":"1970-01-01T00:00:00Z","u":5,"z":"0001-01-01T00:00:00Z"})");
}

TEST(JsonObject, SettingAKeyAgainReplacesIt) {
  json::Object o;
  o.Set("message", "first").Set("message", "second");
  EXPECT_EQ(o.Render(), R"({"message":"second"})");
  EXPECT_EQ(json::Object().Render(), "{}");
}

TEST(JsonObject, InsideWriter) {
  json::Object err;
  err.Set("error", "User not found");
  json::Writer w;
  w.BeginArray();
  // String would quote and escape the rendered object; Raw inserts it as it is, and the Writer
  // still puts the comma between the two.
  w.Raw(err.Render());
  w.Raw(err.Render());
  w.EndArray();
  EXPECT_EQ(w.str(), R"([{"error":"User not found"},{"error":"User not found"}])");
}

}  // namespace
