#pragma once
// JSON writer with the exact wire format clients rely on: compact, HTML-safe
// escaping ("<" ">" "&" as \u003c \u003e \u0026, U+2028/U+2029 escaped),
// invalid UTF-8 replaced by U+FFFD, integers in decimal, doubles in the
// shortest form that reads back the same, times as RFC 3339 in local zone.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/time.h"

namespace json {

class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();
  void Time(const util::Time& t);  // zero time is "0001-01-01T00:00:00Z"
  void Raw(std::string_view rendered);  // an already rendered JSON value

  void Reserve(std::size_t bytes) { out_.reserve(bytes); }
  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  // What was written since the last call, leaving the writer where it was
  // (inside its open containers), so a long document goes out in parts.
  std::string TakeWritten() {
    std::string written;
    written.swap(out_);
    return written;
  }

 private:
  void Separate();
  std::string out_;
  std::vector<bool> first_;  // per open container: no member written yet
  bool after_key_ = false;
};

// Appends s as a quoted, escaped JSON string.
void AppendQuoted(std::string& out, std::string_view s);

// An object built by a handler: members are rendered on Set and written in
// ascending byte order of their keys, whatever order they were set in.
class Object {
 public:
  Object& Set(std::string_view key, std::string_view s);
  Object& Set(std::string_view key, const char* s) { return Set(key, std::string_view(s)); }
  Object& Set(std::string_view key, const std::string& s) { return Set(key, std::string_view(s)); }
  Object& Set(std::string_view key, std::int64_t v);
  Object& Set(std::string_view key, std::uint64_t v);
  Object& Set(std::string_view key, int v) { return Set(key, static_cast<std::int64_t>(v)); }
  Object& Set(std::string_view key, double v);
  Object& Set(std::string_view key, bool v);
  Object& Set(std::string_view key, const util::Time& t);
  Object& Set(std::string_view key, const Object& o);
  Object& Set(std::string_view key, const std::vector<std::string>& list);  // [] when empty
  Object& SetNull(std::string_view key);
  Object& SetRaw(std::string_view key, std::string rendered);

  std::string Render() const;

 private:
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace json
