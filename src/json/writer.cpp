/*
 * Builds JSON text by appending to strings, in two ways. Writer streams values in call order: each
 * key or value first goes through Separate, which decides on a comma from the stack of open
 * containers and the pending-key flag. Begin and End calls must pair up, and inside an object a
 * Key precedes each value. Object instead renders a value when it is set and keeps the text in a
 * sorted map until Render joins the members. Both quote text through AppendQuoted.
 */
#include "json/writer.h"

#include <charconv>
#include <cstdlib>

#include "json/utf8.h"
#include "util/number_format.h"

namespace json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes written unchanged inside a string.
bool IsPlainAscii(unsigned char c) {
  // DEL (0x7F) counts as plain; bytes from 0x80 up are left to the UTF-8 decoding.
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void AppendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default:
      // Control characters and the HTML-sensitive "<", ">", "&".
      out += "\\u00";
      // Two digits are enough because the caller passes only bytes below 0x80: "<" is 0x3C, giving
      // "3" and "c".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

template <class T>
std::string ToDecimal(T v) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code can be ignored.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (IsPlainAscii(c)) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.append(s.substr(start, i - start));
      AppendEscapedAscii(out, c);
      start = ++i;
      continue;
    }
    char32_t cp;
    const std::size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      out.append(s.substr(start, i - start));
      out += "\xEF\xBF\xBD";  // U+FFFD
      start = ++i;
      continue;
    }
    // Other valid multi-byte characters just extend the pending run.
    if (cp == 0x2028 || cp == 0x2029) {
      out.append(s.substr(start, i - start));
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
      start = i;
      continue;
    }
    i += n;
  }
  out.append(s.substr(start));
  out += '"';
}

// ---- Writer ----

void Writer::Separate() {
  // Key has already placed the comma for the whole member, so its value adds none and leaves
  // first_ alone.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (first_.empty()) return;
  // In [1,2] the opening bracket pushes true, 1 clears it without a comma, and 2 finds it false
  // and writes one.
  if (first_.back()) {
    first_.back() = false;
  } else {
    out_ += ',';
  }
}

// Separate runs before the push because the comma belongs to the enclosing container, not the new
// one.
void Writer::BeginObject() {
  Separate();
  out_ += '{';
  first_.push_back(true);
}

// Needs an open container, as pop_back on an empty stack is undefined.
void Writer::EndObject() {
  out_ += '}';
  first_.pop_back();
}

void Writer::BeginArray() {
  Separate();
  out_ += '[';
  first_.push_back(true);
}

void Writer::EndArray() {
  out_ += ']';
  first_.pop_back();
}

void Writer::Key(std::string_view key) {
  Separate();
  AppendQuoted(out_, key);
  out_ += ':';
  after_key_ = true;
}

void Writer::String(std::string_view s) {
  Separate();
  AppendQuoted(out_, s);
}

void Writer::Int(std::int64_t v) {
  Separate();
  out_ += ToDecimal(v);
}

void Writer::Uint(std::uint64_t v) {
  Separate();
  out_ += ToDecimal(v);
}

void Writer::Double(double v) {
  Separate();
  out_ += util::FormatDouble(v);
}

void Writer::Bool(bool v) {
  Separate();
  out_ += v ? "true" : "false";
}

void Writer::Null() {
  Separate();
  out_ += "null";
}

void Writer::Time(const util::Time& t) {
  Separate();
  out_ += '"';
  out_ += util::FormatRFC3339(t);  // digits, "-", ":", ".", "T", "Z", "+": nothing to escape
  out_ += '"';
}

// The text goes out unescaped, so it has to be one complete JSON value.
void Writer::Raw(std::string_view rendered) {
  Separate();
  out_ += rendered;
}

// ---- Object ----

Object& Object::Set(std::string_view key, std::string_view s) {
  std::string v;
  AppendQuoted(v, s);
  return SetRaw(key, std::move(v));
}

Object& Object::Set(std::string_view key, std::int64_t v) { return SetRaw(key, ToDecimal(v)); }

Object& Object::Set(std::string_view key, std::uint64_t v) { return SetRaw(key, ToDecimal(v)); }

Object& Object::Set(std::string_view key, double v) { return SetRaw(key, util::FormatDouble(v)); }

Object& Object::Set(std::string_view key, bool v) { return SetRaw(key, v ? "true" : "false"); }

Object& Object::Set(std::string_view key, const util::Time& t) {
  return SetRaw(key, '"' + util::FormatRFC3339(t) + '"');
}

// Stores a snapshot: later changes to o do not show here.
Object& Object::Set(std::string_view key, const Object& o) { return SetRaw(key, o.Render()); }

Object& Object::Set(std::string_view key, const std::vector<std::string>& list) {
  std::string v = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) v += ',';
    AppendQuoted(v, list[i]);
  }
  v += ']';
  return SetRaw(key, std::move(v));
}

Object& Object::SetNull(std::string_view key) { return SetRaw(key, "null"); }

Object& Object::SetRaw(std::string_view key, std::string rendered) {
  // The map's transparent comparator lets this search run without building a std::string from key.
  auto it = members_.find(key);
  if (it == members_.end()) {
    members_.emplace(std::string(key), std::move(rendered));
  } else {
    it->second = std::move(rendered);  // setting a key again replaces its value
  }
  return *this;
}

std::string Object::Render() const {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : members_) {
    if (!first) out += ',';
    first = false;
    AppendQuoted(out, key);
    out += ':';
    out += value;
  }
  out += '}';
  return out;
}

}  // namespace json
