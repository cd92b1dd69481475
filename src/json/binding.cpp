// Reading a request body into a body record (json/binding.h).
//
// Two passes of RapidJSON's event reader over the body, neither of which
// builds a tree: the first checks the syntax of the first JSON value, the
// second stores the members the record has straight into their fields
// (numbers arrive as their literal text, so the binding can tell 7 from 7.0
// and read big integers exactly) and skips the rest. Memory stays near what
// the fields keep, and syntax faults still come before type faults, so
// nothing is stored when the body is malformed.
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <charconv>
#include <limits>
#include <type_traits>
#include <utility>

#include "json/utf8.h"
#include "json/writer.h"
#include "json/binding.h"
#include "util/type_traits.h"

namespace json {
namespace {

// ---------------------------------------------------------------------------
// A value as the binding sees it: scalars with their text; containers by
// kind only (their contents arrive as further events).

struct JValue {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;  // string contents (valid UTF-8), or the number's literal
};

constexpr std::size_t kMaxDepth = 10000;

// The first pass: syntax only, and a bound on nesting.
class SyntaxCheck : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, SyntaxCheck> {
 public:
  bool Default() { return true; }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }
  bool StartObject() { return Open(); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }
  bool too_deep() const { return too_deep_; }

 private:
  bool Open() {
    if (depth_ >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// ---------------------------------------------------------------------------
// Syntax fault texts.

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHex(char c) { return HexValue(c) >= 0; }

// A character as quoted in fault texts: 'x', '\'', '\n', '\x01'.
std::string QuoteChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  switch (c) {
    case '\'': return "'\\''";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\t': return "'\\t'";
    default: break;
  }
  if (c >= 0x20 && c < 0x7F) return std::string{'\'', ch, '\''};
  static constexpr char kHex[] = "0123456789abcdef";
  return std::string{'\'', '\\', 'x', kHex[c >> 4], kHex[c & 0xF], '\''};
}

std::string InvalidChar(std::string_view body, std::size_t offset, std::string_view context) {
  return "invalid character " + QuoteChar(body[offset]) + " " + std::string(context);
}

// rest starts at a backslash inside a string. True when it is an unfinished
// escape that reaches the end of the body ("\", "\u12", "\ud83d\u"), so that
// more input could have completed it.
bool EscapeRunsToEnd(std::string_view rest) {
  std::size_t i = 1;
  const auto hex4 = [&](unsigned& cp) {  // false when a non-hex character is met
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      if (i == rest.size()) return true;
      if (!IsHex(rest[i])) return false;
      cp = cp * 16 + static_cast<unsigned>(HexValue(rest[i]));
      ++i;
    }
    return true;
  };
  if (i == rest.size()) return true;
  if (rest[i++] != 'u') return false;
  unsigned cp;
  if (!hex4(cp)) return false;
  if (i == rest.size()) return true;
  if (cp < 0xD800 || cp > 0xDBFF) return false;  // complete escape, fault lies elsewhere
  if (rest[i++] != '\\') return false;
  if (i == rest.size()) return true;
  if (rest[i++] != 'u') return false;
  if (!hex4(cp)) return false;
  return i == rest.size();
}

// True when body[offset] follows a proper prefix of a literal ("tr" in "trx").
bool AfterLiteralPrefix(std::string_view body, std::size_t offset, std::string& literal,
                        char& expected) {
  for (std::string_view lit : {"true", "false", "null"}) {
    for (std::size_t k = 1; k < lit.size(); ++k) {
      if (offset >= k && body.substr(offset - k, k) == lit.substr(0, k)) {
        literal = lit;
        expected = lit[k];
        return true;
      }
    }
  }
  return false;
}

std::string DescribeSyntaxFault(std::string_view body, rapidjson::ParseErrorCode code,
                                std::size_t offset, bool too_deep) {
  using namespace rapidjson;
  if (code == kParseErrorTermination && too_deep) return "exceeded max depth";
  if (offset >= body.size()) return "unexpected EOF";

  switch (code) {
    case kParseErrorDocumentEmpty:
      return InvalidChar(body, offset, "looking for beginning of value");
    case kParseErrorValueInvalid: {
      std::string literal;
      char expected;
      if (AfterLiteralPrefix(body, offset, literal, expected)) {
        return InvalidChar(body, offset,
                           "in literal " + literal + " (expecting " + QuoteChar(expected) + ")");
      }
      if (offset > 0 && body[offset - 1] == '-') return InvalidChar(body, offset, "in numeric literal");
      return InvalidChar(body, offset, "looking for beginning of value");
    }
    case kParseErrorObjectMissName:
      return InvalidChar(body, offset, "looking for beginning of object key string");
    case kParseErrorObjectMissColon:
      return InvalidChar(body, offset, "after object key");
    case kParseErrorObjectMissCommaOrCurlyBracket:
      return InvalidChar(body, offset, "after object key:value pair");
    case kParseErrorArrayMissCommaOrSquareBracket:
      return InvalidChar(body, offset, "after array element");
    case kParseErrorNumberMissFraction:
      return InvalidChar(body, offset, "after decimal point in numeric literal");
    case kParseErrorNumberMissExponent:
      return InvalidChar(body, offset, "in exponent of numeric literal");
    case kParseErrorNumberTooBig: {
      std::size_t end = offset;
      while (end < body.size() && std::string_view("0123456789+-.eE").find(body[end]) != std::string_view::npos) ++end;
      return "number " + std::string(body.substr(offset, end - offset)) + " is out of range";
    }
    case kParseErrorStringMissQuotationMark:  // a NUL byte inside a string
    case kParseErrorStringEscapeInvalid:
    case kParseErrorStringUnicodeEscapeInvalidHex:
    case kParseErrorStringUnicodeSurrogateInvalid: {
      if (body[offset] != '\\') return InvalidChar(body, offset, "in string literal");
      if (EscapeRunsToEnd(body.substr(offset))) return "unexpected EOF";
      if (code == kParseErrorStringEscapeInvalid) {
        return InvalidChar(body, offset + 1, "in string escape code");
      }
      if (code == kParseErrorStringUnicodeEscapeInvalidHex) {
        // The first non-hex character after "\u" (possibly in a second, low-surrogate escape).
        std::size_t j = offset + 2;
        int count = 0;
        while (j < body.size()) {
          if (count == 4 && body[j] == '\\' && j + 1 < body.size() && body[j + 1] == 'u') {
            j += 2;
            count = 0;
            continue;
          }
          if (count == 4 || !IsHex(body[j])) break;
          ++j;
          ++count;
        }
        if (j < body.size()) return InvalidChar(body, j, "in \\u hexadecimal character escape");
      }
      return "invalid UTF-16 surrogate pair in \\u escape";
    }
    default:
      return GetParseError_En(code);
  }
}

// ---------------------------------------------------------------------------
// Binding values to fields.

using util::IsOptional;

// A field that holds a list: its elements arrive one by one.
template <class T>
struct ListOf {
  static constexpr bool value = false;
};
template <class E>
struct ListOf<std::optional<std::vector<E>>> {
  static constexpr bool value = true;
  using Element = E;
};

template <class T>
std::string TypeName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return "float" + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, util::Time>) {
    return "time.Time";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "[]string";
  } else if constexpr (std::is_same_v<T, std::vector<std::uint64_t>>) {
    return "[]uint64";
  } else if constexpr (IsOptional<T>::value) {
    return TypeName<typename T::value_type>();
  } else {
    static_assert(sizeof(T) == 0, "TypeName: unsupported field type");
  }
}

std::string KindName(const JValue& v) {
  switch (v.kind) {
    case JValue::Kind::Null: return "null";
    case JValue::Kind::Bool: return "bool";
    case JValue::Kind::Number: return "number " + v.text;
    case JValue::Kind::String: return "string";
    case JValue::Kind::Array: return "array";
    case JValue::Kind::Object: return "object";
  }
  return "value";
}

// Where a value goes, for fault texts: "email", "RegisterInput.email".
struct Target {
  std::string_view record;
  std::string_view key;
};

template <class T>
std::string Mismatch(const JValue& v, const Target& where) {
  std::string field = where.record.empty()
                          ? std::string(where.key)
                          : std::string(where.record) + "." + std::string(where.key);
  return "json: cannot unmarshal " + KindName(v) + " into field " + field + " of type " +
         TypeName<T>();
}

using Fault = std::optional<std::string>;

// Reads a non-null scalar JSON value into out. A container is a fault for
// every type: the elements of a list come one by one (Binder).
template <class T>
Fault ReadValue(JValue& v, T& out, const Target& where) {
  if constexpr (std::is_same_v<T, bool>) {
    if (v.kind != JValue::Kind::Bool) return Mismatch<T>(v, where);
    out = v.boolean;
  } else if constexpr (std::is_integral_v<T>) {
    // An integer literal only: no fraction, no exponent; unsigned takes no sign.
    if (v.kind != JValue::Kind::Number) return Mismatch<T>(v, where);
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    T value{};
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last) return Mismatch<T>(v, where);
    out = value;
  } else if constexpr (std::is_floating_point_v<T>) {
    if (v.kind != JValue::Kind::Number) return Mismatch<T>(v, where);
    const char* first = v.text.data();
    const char* last = first + v.text.size();
    T value{};
    auto [end, ec] = std::from_chars(first, last, value);
    if (end != last) return Mismatch<T>(v, where);
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is a fault.
      const bool tiny = v.text.find("e-") != std::string::npos || v.text.find("E-") != std::string::npos;
      if (!tiny) return Mismatch<T>(v, where);
      value = v.text.front() == '-' ? -T(0) : T(0);
    } else if (ec != std::errc()) {
      return Mismatch<T>(v, where);
    }
    out = value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (v.kind != JValue::Kind::String) return Mismatch<T>(v, where);
    out = std::move(v.text);
  } else if constexpr (std::is_same_v<T, util::Time>) {
    if (v.kind != JValue::Kind::String) return Mismatch<T>(v, where);
    std::optional<util::Time> t = util::ParseRFC3339(v.text);
    if (!t) {
      std::string quoted;
      json::AppendQuoted(quoted, v.text);
      return "json: cannot parse " + quoted + " as an RFC 3339 time for field " +
             std::string(where.key);
    }
    out = *t;
  } else if constexpr (std::is_same_v<T, std::vector<std::string>> ||
                       std::is_same_v<T, std::vector<std::uint64_t>>) {
    return Mismatch<T>(v, where);
  } else {
    static_assert(sizeof(T) == 0, "ReadValue: unsupported field type");
  }
  return std::nullopt;
}

// null leaves a plain field as it is and empties an optional one.
template <class T>
Fault Store(JValue& v, T& field, const Target& where) {
  if constexpr (IsOptional<T>::value) {
    if (v.kind == JValue::Kind::Null) {
      field.reset();
      return std::nullopt;
    }
    typename T::value_type value{};
    if (Fault f = ReadValue(v, value, where)) return f;
    field = std::move(value);
    return std::nullopt;
  } else {
    if (v.kind == JValue::Kind::Null) return std::nullopt;
    return ReadValue(v, field, where);
  }
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const BodyField* FindField(const std::vector<BodyField>& fields, std::string_view name) {
  for (const BodyField& f : fields) {
    if (name == f.key) return &f;
  }
  for (const BodyField& f : fields) {
    if (EqualFoldAscii(name, f.key)) return &f;
  }
  return nullptr;
}

// The second pass, over a body whose syntax is known to be sound: members of
// the top-level object go to their fields as they are read, a list field's
// elements one by one; unknown members, and everything inside them, are
// skipped without being kept. The first fault stops the reading.
class Binder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Binder> {
 public:
  Binder(std::string_view record_name, const std::vector<BodyField>& fields)
      : record_name_(record_name), fields_(fields) {}

  bool Default() { return false; }  // typed number events: not used with raw numbers
  bool Null() { return Scalar(JValue{}); }
  bool Bool(bool b) {
    JValue v;
    v.kind = JValue::Kind::Bool;
    v.boolean = b;
    return Scalar(std::move(v));
  }
  bool RawNumber(const char* s, rapidjson::SizeType len, bool) {
    if (!Wanted()) return true;
    JValue v;
    v.kind = JValue::Kind::Number;
    v.text.assign(s, len);
    return Scalar(std::move(v));
  }
  bool String(const char* s, rapidjson::SizeType len, bool) {
    if (!Wanted()) return true;
    JValue v;
    v.kind = JValue::Kind::String;
    v.text = json::SanitizeUtf8(std::string_view(s, len));
    return Scalar(std::move(v));
  }
  bool Key(const char* s, rapidjson::SizeType len, bool) {
    if (depth_ == 1) field_ = FindField(fields_, json::SanitizeUtf8(std::string_view(s, len)));
    return true;
  }
  bool StartObject() { return Open(JValue::Kind::Object); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(JValue::Kind::Array); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  const Fault& fault() const { return fault_; }

 private:
  bool InList() const { return depth_ == 2 && list_open_; }
  // Whether the value now starting is stored anywhere.
  bool Wanted() const { return depth_ == 0 || (depth_ == 1 && field_) || InList(); }

  bool Scalar(JValue v) {
    if (depth_ == 0) {
      if (v.kind == JValue::Kind::Null) return true;
      return Root(v.kind == JValue::Kind::Number ? "number" : KindName(v));
    }
    if (depth_ == 1 && field_) return Put(v);
    if (InList()) return Item(v);
    return true;
  }

  bool Open(JValue::Kind kind) {
    JValue v;
    v.kind = kind;
    if (depth_ == 0 && kind == JValue::Kind::Array) return Root("array");
    if (depth_ == 1 && field_) {
      if (!(kind == JValue::Kind::Array && StartList()) && !Put(v)) return false;
    } else if (InList()) {
      return Item(v);  // a container is no element of any list we keep
    }
    ++depth_;
    return true;
  }

  bool Close() {
    --depth_;
    if (depth_ == 1) list_open_ = false;
    return true;
  }

  bool Root(const std::string& kind) {
    fault_ = "json: cannot unmarshal " + kind + " into value of type " +
             (record_name_.empty() ? std::string("object") : std::string(record_name_));
    return false;
  }

  bool Put(JValue& v) {
    const Target where{record_name_, field_->key};
    fault_ = std::visit([&](auto* p) { return Store(v, *p, where); }, field_->ref);
    return !fault_;
  }

  // The field's list is filled in place; a fault later on leaves it partly
  // filled, which no caller looks at.
  bool StartList() {
    return list_open_ = std::visit(
               [](auto* p) {
                 using F = std::remove_pointer_t<decltype(p)>;
                 if constexpr (ListOf<F>::value) {
                   p->emplace();
                   return true;
                 } else {
                   return false;
                 }
               },
               field_->ref);
  }

  // One element; null leaves it at its zero value.
  bool Item(JValue& v) {
    const Target where{record_name_, field_->key};
    fault_ = std::visit(
        [&](auto* p) -> Fault {
          using F = std::remove_pointer_t<decltype(p)>;
          if constexpr (ListOf<F>::value) {
            typename ListOf<F>::Element element{};
            if (v.kind != JValue::Kind::Null) {
              if (Fault f = ReadValue(v, element, where)) return f;
            }
            (*p)->push_back(std::move(element));
          }
          return std::nullopt;
        },
        field_->ref);
    return !fault_;
  }

  std::string_view record_name_;
  const std::vector<BodyField>& fields_;
  std::size_t depth_ = 0;             // containers open around the value being read
  const BodyField* field_ = nullptr;  // the field of the top-level member being read, if any
  bool list_open_ = false;            // that member is a list being filled element by element
  Fault fault_;
};

}  // namespace

std::optional<std::string> BindJson(std::string_view body, std::string_view record_name,
                                    const std::vector<BodyField>& fields) {
  bool blank = true;
  for (char c : body) {
    if (!IsJsonSpace(c)) {
      blank = false;
      break;
    }
  }
  if (blank) return "EOF";

  constexpr unsigned kFlags = rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag |
                              rapidjson::kParseNumbersAsStringsFlag;
  {
    SyntaxCheck check;
    rapidjson::Reader reader;
    rapidjson::MemoryStream stream(body.data(), body.size());
    const rapidjson::ParseResult parsed = reader.Parse<kFlags>(stream, check);
    if (parsed.IsError()) return DescribeSyntaxFault(body, parsed.Code(), parsed.Offset(), check.too_deep());
  }
  Binder binder(record_name, fields);
  rapidjson::Reader reader;
  rapidjson::MemoryStream stream(body.data(), body.size());
  reader.Parse<kFlags>(stream, binder);
  return binder.fault();
}

std::optional<std::string> BindJson(std::string_view body, const std::vector<BodyField>& fields) {
  return BindJson(body, std::string_view(), fields);
}

std::optional<std::string> BindAndValidate(std::string_view body, std::string_view record_name,
                                           const std::vector<BodyField>& fields) {
  if (auto fault = BindJson(body, record_name, fields)) return fault;
  return Validate(record_name, fields);
}

}  // namespace json
