/*
 * Checks how a JSON body is read into C++ variables and how rule strings such as "required,min=6"
 * are then applied, comparing the whole error text. A table row gives the name used in messages,
 * the JSON key, a pointer to the target variable and its rules. BindAndValidate writes the body
 * through those pointers and then checks the rules, while Validate checks whatever the variables
 * already hold. Failures come back as one line per failing field in table order, joined by
 * newlines, and nullopt means that every field passed. Since the tables hold pointers, the
 * variables must outlive them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/binding.h"

namespace {

using json::BodyField;
using json::Validate;

// The sign-up body record.
struct RegisterInput {
  std::string name, email, password;
  // The rows point into this very object, so the table is valid only while the object lives. A
  // copy of the object needs its own call to Fields().
  std::vector<BodyField> Fields() {
    return {{"Name", "name", &name, "required"},
            {"Email", "email", &email, "required,email"},
            {"Password", "password", &password, "required,min=6"}};
  }
};

// Builds one failure line without a trailing newline, so tests that expect several failures join
// them with "\n" themselves. The key carries the record prefix, as in "RegisterInput.Name", while
// the field is the bare name.
std::string Line(const std::string& key, const std::string& field, const std::string& tag) {
  return "Key: '" + key + "' Error:Field validation for '" + field + "' failed on the '" + tag + "' tag";
}

TEST(Validation, SignUpTexts) {
  struct Case {
    const char* body;
    std::optional<std::string> want;
  };
  // An empty email is reported as "required", not "email", because only the first failing rule of
  // a field is named. The passwords sit on both sides of min=6: "abcde" has five characters and
  // fails, "abcdef" has six and passes.
  const Case cases[] = {
      {"{}", Line("RegisterInput.Name", "Name", "required") + "\n" +
                 Line("RegisterInput.Email", "Email", "required") + "\n" +
                 Line("RegisterInput.Password", "Password", "required")},
      {R"({"name":"Ann","email":"","password":"abcd"})",
       Line("RegisterInput.Email", "Email", "required") + "\n" + Line("RegisterInput.Password", "Password", "min")},
      {R"({"name":"Ann","email":"not-an-address","password":"abcdef"})",
       Line("RegisterInput.Email", "Email", "email")},
      {R"({"name":"","email":"ann@example.com","password":"abcdef"})", Line("RegisterInput.Name", "Name", "required")},
      {R"({"name":"Ann","email":"ann@example.com","password":"abcde"})",
       Line("RegisterInput.Password", "Password", "min")},
      {R"({"name":"Ann","email":"ann@example.com","password":"abcdef"})", std::nullopt},
      // Six two-byte letters: six characters, twelve bytes.
      {R"({"name":"Ann","email":"ann@example.com","password":"éééééé"})", std::nullopt},
      // Five four-byte characters fail min=6 even though they take twenty bytes.
      {"{\"name\":\"Ann\",\"email\":\"ann@example.com\",\"password\":\"\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\"}",
       Line("RegisterInput.Password", "Password", "min")},
  };
  for (const Case& c : cases) {
    // A fresh record for each case keeps a value bound from an earlier body from satisfying
    // "required" in a later one.
    RegisterInput in;
    const auto fields = in.Fields();
    EXPECT_EQ(json::BindAndValidate(c.body, "RegisterInput", fields), c.want) << c.body;
  }
}

// "max=N": a text's characters, a number's value or a list's length at most
// N; a failure names the limit after the usual line.
TEST(Validation, UpperLimits) {
  std::string text;
  std::int64_t number = 0;
  std::optional<std::vector<std::uint64_t>> list;
  // Built once for all cases, since the rows refer to the variables and see each new value.
  const std::vector<BodyField> fields = {{"Text", "text", &text, "max=3"},
                                         {"Number", "number", &number, "max=3"},
                                         {"List", "list", &list, "max=3"}};
  struct Case {
    const char* body;
    std::optional<std::string> want;
  };
  // The first body sits exactly on each limit, so max is inclusive. The second leaves out the
  // number and the list, so zero and an absent list must pass as well. Only the text limit is
  // worded in characters.
  const Case cases[] = {
      {R"({"text":"abc","number":3,"list":[1,2,3]})", std::nullopt},
      {"{\"text\":\"\xc3\xa9\xc3\xa9\xf0\x9f\x98\x80\"}", std::nullopt},  // three characters, eight bytes
      {R"({"text":"abcd","number":4,"list":[1,2,3,4]})",
       Line("R.Text", "Text", "max") + " (at most 3 characters)\n" + Line("R.Number", "Number", "max") +
           " (at most 3)\n" + Line("R.List", "List", "max") + " (at most 3)"},
  };
  for (const Case& c : cases) {
    // Keys left out of a body must not be judged by values from the case before.
    text.clear(), number = 0, list.reset();
    EXPECT_EQ(json::BindAndValidate(c.body, "R", fields), c.want) << c.body;
  }
}

// All three fields are still empty here, yet no "required" line is expected: a body that can't be
// read yields only the read error. That error names the JSON key "name", whereas validation lines
// use "Name".
TEST(Validation, ReadFaultsComeBeforeValidation) {
  RegisterInput in;
  EXPECT_EQ(json::BindAndValidate("", "RegisterInput", in.Fields()), std::optional<std::string>("EOF"));
  EXPECT_EQ(json::BindAndValidate("{", "RegisterInput", in.Fields()), std::optional<std::string>("unexpected EOF"));
  EXPECT_EQ(json::BindAndValidate(R"({"name":1})", "RegisterInput", in.Fields()),
            std::optional<std::string>("json: cannot unmarshal number 1 into field RegisterInput.name of type string"));
}

TEST(Validation, NamelessRecordNamesTheFieldAlone) {
  std::string current = "secret", next = "abc";
  const std::vector<BodyField> fields = {{"CurrentPassword", "current_password", &current, "required"},
                                         {"NewPassword", "new_password", &next, "required,min=6"}};
  // With an empty record name the key has no prefix and no leading dot. "abc" has three
  // characters, so it passes "required" and fails min=6.
  EXPECT_EQ(Validate("", fields),
            std::optional<std::string>("Key: 'NewPassword' Error:Field validation for 'NewPassword' failed on the 'min' tag"));
  next = "abcdef";
  EXPECT_EQ(Validate("", fields), std::nullopt);
}

TEST(Validation, ListRequiredMeansPresent) {
  // The optional tells an absent list from an empty one: a missing key and null both leave it
  // unset and fail, while [] sets it and passes.
  std::optional<std::vector<std::string>> pages;
  const std::vector<BodyField> fields = {{"Pages", "pages", &pages, "required"}};
  const std::string missing = Line("SetGuestPermissionsInput.Pages", "Pages", "required");
  struct Case {
    const char* body;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"{}", missing},
      {R"({"pages":null})", missing},
      {R"({"pages":[]})", std::nullopt},
      {R"({"pages":["dashboard"]})", std::nullopt},
  };
  for (const Case& c : cases) {
    // Without this, a list bound by one case could satisfy "required" in the next.
    pages.reset();
    EXPECT_EQ(json::BindAndValidate(c.body, "SetGuestPermissionsInput", fields), c.want) << c.body;
  }
}

TEST(Validation, NumbersBoolsAndTimes) {
  std::int64_t limit = 0;
  std::uint64_t event_id = 0;
  double cost = 0;
  bool agreed = false;
  util::Time starts;
  const std::vector<BodyField> fields = {
      {"MonthlyLimit", "monthly_limit", &limit, "required,min=1"},
      {"EventID", "event_id", &event_id, "required"},
      {"CostPerMonth", "cost_per_month", &cost, "min=0.5"},
      {"Agreed", "agreed", &agreed, "required"},
      {"StartDate", "start_date", &starts, "required"},
  };
  // Every variable holds its zero value, which fails "required" for plain numbers, bools and
  // times. The limit would also fail min=1, but only its first failing rule is listed. The cost
  // has no "required" rule, so its 0 is measured against 0.5.
  EXPECT_EQ(Validate("", fields),
            std::optional<std::string>(Line("MonthlyLimit", "MonthlyLimit", "required") + "\n" +
                                       Line("EventID", "EventID", "required") + "\n" +
                                       Line("CostPerMonth", "CostPerMonth", "min") + "\n" +
                                       Line("Agreed", "Agreed", "required") + "\n" +
                                       Line("StartDate", "StartDate", "required")));
  limit = -2;  // non-zero passes "required", then fails "min=1"
  event_id = 3;
  cost = 0.5;
  agreed = true;
  starts = util::Time::FromUnixSeconds(0);  // the epoch is not the zero time
  // Only the limit is left failing: a cost of exactly 0.5 meets min=0.5.
  EXPECT_EQ(Validate("", fields), std::optional<std::string>(Line("MonthlyLimit", "MonthlyLimit", "min")));
  limit = 1;
  EXPECT_EQ(Validate("", fields), std::nullopt);
}

TEST(Validation, OptionalValues) {
  std::optional<std::string> reason;
  std::optional<std::uint64_t> category;
  const std::vector<BodyField> fields = {
      {"Reason", "reason", &reason, ""},  // no rule: always passes
      {"CategoryID", "category_id", &category, "required"},
  };
  EXPECT_EQ(Validate("X", fields), std::optional<std::string>(Line("X.CategoryID", "CategoryID", "required")));
  category = 0;  // present, even if zero
  EXPECT_EQ(Validate("X", fields), std::nullopt);

  std::optional<std::string> contact;
  const std::vector<BodyField> email_only = {{"Contact", "contact", &contact, "email"}};
  // An unset optional fails "email" even without a "required" rule beside it.
  EXPECT_EQ(Validate("", email_only), std::optional<std::string>(Line("Contact", "Contact", "email")));
  contact = "a@b.example";
  EXPECT_EQ(Validate("", email_only), std::nullopt);
}

// A failure in one field doesn't stop the next from being checked. The empty first value breaks
// all three of its rules but is listed once, as "required"; "x" breaks both of its rules and is
// listed as "email". The empty third value passes, as its length 0 meets min=0.
TEST(Validation, EveryFieldIsVisitedAndFirstFailingRuleNamed) {
  std::string a, b = "x", c;
  const std::vector<BodyField> fields = {
      {"A", "a", &a, "required,email,min=3"},
      {"B", "b", &b, "email,min=3"},
      {"C", "c", &c, "min=0"},
  };
  EXPECT_EQ(Validate("R", fields),
            std::optional<std::string>(Line("R.A", "A", "required") + "\n" + Line("R.B", "B", "email")));
}

TEST(Validation, EmailAddresses) {
  // Accepted forms include domains without a dot, quoted local parts holding a space or an @,
  // bracketed IP addresses and UTF-8 letters on either side.
  const char* good[] = {
      "ann@example.com",
      "a@b",
      "a@localhost",
      "first.last@sub.example.co.uk",
      "user+tag@example.com",
      "x_y-z@ex-ample.com",
      "!#$%&'*+-/=?^_`{|}~@example.com",
      "\"john doe\"@example.com",
      "\"a@b\"@example.com",
      "\"esc\\\"aped\"@example.com",
      "user@[192.168.0.1]",
      "user@[IPv6:2001:db8::1]",
      "jos\xc3\xa9@exampl\xc3\xa9.fr",
      "1@2.3",
  };
  for (const char* text : good) EXPECT_TRUE(json::IsEmailAddress(text)) << text;

  // Display names, angle brackets, address lists and outer whitespace are refused, so the text
  // must be one bare address. Also refused are misplaced dots, domain labels that start or end
  // with a hyphen, an empty quoted part, an IPv4 number above 255 and the byte \xff, which is
  // never valid UTF-8.
  const char* bad[] = {
      "",
      "plain",
      "@example.com",
      "ann@",
      "ann@@example.com",
      "ann@exa@mple.com",
      "Ann <ann@example.com>",
      "<ann@example.com>",
      "ann@example.com>",
      " ann@example.com",
      "ann@example.com ",
      "ann @example.com",
      "ann@exam ple.com",
      ".ann@example.com",
      "ann.@example.com",
      "an..n@example.com",
      "ann@.example.com",
      "ann@example.com.",
      "ann@example..com",
      "ann@-example.com",
      "ann@example-.com",
      "ann@exa_mple.com",
      "a(b)@example.com",
      "a,b@example.com",
      "a\\b@example.com",
      "\"\"@example.com",
      "\"unterminated@example.com",
      "ann@[300.1.1.1]",
      "ann@[IPv6:zz::1]",
      "ann@[1.2.3.4",
      "ann\xff@example.com",
      "ann@example.com\n",
      "ann,bob@example.com",
      "ann@example.com, bob@example.com",
  };
  for (const char* text : bad) EXPECT_FALSE(json::IsEmailAddress(text)) << text;
}

TEST(Validation, RuleTextWithBlanksAndEmptyRules) {
  std::string s;
  // Blanks around the commas are ignored. Both rows watch the same string, and the one with empty
  // rules adds no line even while the string is empty.
  const std::vector<BodyField> fields = {{"S", "s", &s, " required , min=2 "}, {"T", "t", &s, ""}};
  EXPECT_EQ(Validate("", fields), std::optional<std::string>(Line("S", "S", "required")));
  s = "ab";
  EXPECT_EQ(Validate("", fields), std::nullopt);
}

}  // namespace
