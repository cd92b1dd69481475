// The operation notes against the handlers' sources: every answer a handler
// can send (its status, and its text where it is written out) is listed in
// the notes of the operation it serves, so the API description cannot fall
// behind a handler. The contract test sees only the answers that its
// requests reach; this one reads every branch.
//
// A note's operation id names its handler in src/controllers/. The handler's
// answers are those of its own body and of the functions it calls there,
// followed through any depth. An answer text is a literal, a constant
// defined as one in the same file, or a parameter of a helper, which takes
// the literal that each caller passes in its place. Body-reading errors
// (`*invalid`) are the description's common 400 and not looked up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "docs/operation_notes.h"

namespace {

struct Answer {
  int status;
  std::string text;  // "" when the answer has no fixed text
  bool prefix;       // the text is followed by more, e.g. a database error
  auto operator<=>(const Answer&) const = default;
};

struct Function {
  std::string file;
  std::vector<std::string> params;  // parameter names in order
  std::string body;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The text between the bracket at `open` and its match, brackets inside
// string literals not counted.
std::string Enclosed(const std::string& text, std::size_t open) {
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = open; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '\\') ++i;
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') quoted = true;
    else if (ch == '(' || ch == '{' || ch == '[') ++depth;
    else if ((ch == ')' || ch == '}' || ch == ']') && --depth == 0) return text.substr(open + 1, i - open - 1);
  }
  return text.substr(open + 1);
}

// The top-level comma-separated parts of an argument or parameter list.
std::vector<std::string> SplitArguments(const std::string& list) {
  std::vector<std::string> parts(1);
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    char ch = list[i];
    if (quoted) {
      if (ch == '\\') parts.back() += list[i++];
      else if (ch == '"') quoted = false;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == '(' || ch == '{' || ch == '[' || ch == '<') {
      ++depth;
    } else if (ch == ')' || ch == '}' || ch == ']' || ch == '>') {
      --depth;
    } else if (ch == ',' && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += ch;
  }
  for (std::string& p : parts) p = std::regex_replace(p, std::regex("^\\s+|\\s+$"), "");
  if (parts.size() == 1 && parts[0].empty()) parts.clear();
  return parts;
}

// Every function defined at the top level of the controllers' sources, by
// name: a definition starts at the start of a line and ends at the "}" that
// starts a line, or on its own line.
std::map<std::string, Function> ControllerFunctions() {
  std::map<std::string, Function> out;
  const std::regex head(R"(^[A-Za-z][\w:<>,\s&*]*?\b(\w+)\()");
  for (const auto& entry : std::filesystem::directory_iterator(PROJECT_SOURCE_DIR "/src/controllers")) {
    if (entry.path().extension() != ".cpp") continue;
    std::istringstream lines(ReadFile(entry.path()));
    std::string line;
    while (std::getline(lines, line)) {
      std::smatch m;
      if (line.starts_with("namespace") || line.starts_with("using") || !std::regex_search(line, m, head)) continue;
      const std::string name = m[1];  // before the next line replaces the one matched
      std::string definition = line;
      bool opened = line.find('{') != std::string::npos;
      bool declaration = !opened && line.ends_with(";");
      bool done = declaration || (opened && line.ends_with("}"));
      while (!done && std::getline(lines, line)) {
        definition += "\n" + line;
        if (!opened && line.find('{') != std::string::npos) opened = true;
        if (!opened && line.ends_with(";")) declaration = done = true;
        else if (line.starts_with("}")) done = true;
      }
      if (declaration || !opened) continue;
      Function f;
      f.file = entry.path().filename();
      const std::size_t open = definition.find('(');
      for (const std::string& param : SplitArguments(Enclosed(definition, open))) {
        std::smatch name;
        if (std::regex_search(param, name, std::regex(R"((\w+)\s*(=.*)?$)"))) f.params.push_back(name[1]);
      }
      f.body = definition.substr(definition.find('{', open + Enclosed(definition, open).size()));
      out[name] = std::move(f);
    }
  }
  return out;
}

// An answer text as written: a literal, perhaps followed by more (" + ...").
struct Text {
  std::string text;
  bool prefix;
};

std::optional<Text> Literal(const std::string& expr) {
  std::smatch m;
  if (std::regex_match(expr, m, std::regex(R"re(^"((?:[^"\\]|\\.)*)"(\s*\+.*)?$)re"))) {
    return Text{m[1].str(), m[2].matched};
  }
  return std::nullopt;
}

class HandlerAnswers {
 public:
  explicit HandlerAnswers(std::map<std::string, Function> functions) : functions_(std::move(functions)) {}

  // The answers of the function and of everything it calls; `bound` gives
  // the literals passed for its parameters.
  void Collect(const std::string& name, const std::map<std::string, Text>& bound, std::set<Answer>& out,
               std::vector<std::string>& unreadable, int depth = 0) {
    const Function& f = functions_.at(name);
    if (depth > 8) return;
    const std::regex answer(R"(\bc\.(Error|Message|JSON|Status|Text|Stream)\((\d+))");
    for (std::sregex_iterator it(f.body.begin(), f.body.end(), answer), end; it != end; ++it) {
      const int status = std::stoi((*it)[2]);
      const std::string kind = (*it)[1];
      if (kind != "Error" && kind != "Message") {
        out.insert({status, "", false});
        continue;
      }
      const std::vector<std::string> args =
          SplitArguments(Enclosed(f.body, static_cast<std::size_t>(it->position(0) + it->length(0) - (*it)[2].length() - 1)));
      const std::string& expr = args.at(1);
      if (expr.starts_with("*")) continue;  // a body-reading error
      if (auto text = TextOf(f, expr, bound)) {
        out.insert({status, text->text, text->prefix});
      } else {
        unreadable.push_back(name + ": c." + kind + "(" + std::to_string(status) + ", " + expr + ")");
      }
    }
    for (const auto& [callee, g] : functions_) {
      if (callee == name) continue;
      // A call of the function itself, not of a member or of another namespace's.
      const std::regex call("(^|[^.>:\\w])" + callee + "\\(");
      for (std::sregex_iterator it(f.body.begin(), f.body.end(), call), end; it != end; ++it) {
        std::map<std::string, Text> passed;
        const std::vector<std::string> args = SplitArguments(
            Enclosed(f.body, static_cast<std::size_t>(it->position(0) + it->length(0) - 1)));
        for (std::size_t i = 0; i < args.size() && i < g.params.size(); ++i) {
          if (auto text = TextOf(f, args[i], bound)) passed[g.params[i]] = *text;
        }
        Collect(callee, passed, out, unreadable, depth + 1);
      }
    }
  }

 private:
  // The text of an expression in function f: a literal, a parameter bound
  // by the caller, or a constant of the file defined as a literal.
  std::optional<Text> TextOf(const Function& f, const std::string& expr, const std::map<std::string, Text>& bound) {
    if (auto text = Literal(expr)) return text;
    if (!std::regex_match(expr, std::regex(R"(\w+)"))) return std::nullopt;
    if (auto it = bound.find(expr); it != bound.end()) return it->second;
    const std::string source = ReadFile(std::filesystem::path(PROJECT_SOURCE_DIR "/src/controllers") / f.file);
    std::smatch m;
    if (std::regex_search(source, m,
                          std::regex("\\b" + expr + R"re(\s*(=|\{)\s*("(?:[^"\\]|\\.)*"(\s*\+)?))re"))) {
      return Literal(m[2]);
    }
    return std::nullopt;
  }

  std::map<std::string, Function> functions_;
};

bool Listed(const docs::OperationNote& note, const Answer& answer) {
  for (const docs::AnswerNote& a : note.answers) {
    if (a.status != answer.status) continue;
    if (answer.text.empty()) return true;
    if (answer.prefix ? std::string_view(a.text).starts_with(answer.text) : a.text == answer.text) return true;
  }
  return false;
}

TEST(OperationNotes, ListEveryAnswerTheirHandlerCanSend) {
  const std::map<std::string, Function> functions = ControllerFunctions();
  ASSERT_GT(functions.size(), 50u) << "the controllers' functions were not found";
  HandlerAnswers reader(functions);

  std::vector<std::string> missing, unreadable;
  int handlers = 0;
  for (const docs::OperationNote& note : docs::OperationNotes()) {
    const std::string handler(note.operation_id);
    if (!functions.contains(handler)) continue;  // served outside the controllers
    ++handlers;
    std::set<Answer> answers;
    reader.Collect(handler, {}, answers, unreadable);
    EXPECT_FALSE(answers.empty()) << handler << " sends no answer that could be read";
    for (const Answer& a : answers) {
      if (!Listed(note, a)) {
        missing.push_back(std::string(note.method) + " " + std::string(note.path) + ": " + std::to_string(a.status) +
                          (a.text.empty() ? "" : " \"" + a.text + "\""));
      }
    }
  }
  EXPECT_GE(handlers, 50) << "operation ids no longer name their handlers";
  EXPECT_EQ(unreadable, std::vector<std::string>{}) << "answers whose text this test cannot find";
  EXPECT_EQ(missing, std::vector<std::string>{}) << "answers missing from docs/operation_notes.cpp";
}

// The reader itself, on a made-up controller: what it must find.
TEST(OperationNotes, ReaderFollowsHelpersConstantsAndForwardedTexts) {
  std::map<std::string, Function> functions;
  const std::string file = "users.cpp";  // a real file: constants are looked up there
  functions["Refuse"] = {file, {"c", "why"}, "{\n  c.Error(403, why);\n}"};
  functions["Handler"] = {file,
                          {"c"},
                          "{\n  if (x) return c.Error(404, \"User not found\");\n"
                          "  if (y) return c.Error(500, \"Failed: \" + err);\n"
                          "  if (z) return Refuse(c, \"Not yours\");\n"
                          "  if (w) return c.Error(400, *invalid);\n"
                          "  c.JSON(201, body);\n}"};
  HandlerAnswers reader(functions);
  std::set<Answer> answers;
  std::vector<std::string> unreadable;
  reader.Collect("Handler", {}, answers, unreadable);
  const std::set<Answer> want = {
      {404, "User not found", false}, {500, "Failed: ", true}, {403, "Not yours", false}, {201, "", false}};
  EXPECT_EQ(answers, want);
  EXPECT_EQ(unreadable, std::vector<std::string>{});
}

}  // namespace
