/*
 * Splits a form-data body into parts while it is still arriving, and reads the header values that
 * describe the body and its parts. Feed appends a chunk to buffer_ and runs Step until a state
 * needs more input or the parse ends. The states lead from the preamble to a part's headers, then
 * its data, then back to headers at the next boundary. The Read methods share buffer_ and pos_,
 * which marks where unread bytes begin. The receiver is called from inside Feed: OnPartBegin, then
 * data, then OnPartEnd.
 */
#include "web/multipart.h"

#include <algorithm>
#include <cctype>

namespace web {

namespace {

bool IsTSpecial(char c) { return std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos; }

bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !IsTSpecial(c);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Reads a token or a quoted string from the front of s. Inside quotes a
// backslash escapes only a special character, so an unescaped Windows path
// ("C:\photos\a.png") keeps its backslashes.
std::optional<std::string> ConsumeValue(std::string_view& s) {
  std::string out;
  if (s.empty()) return std::nullopt;
  if (s.front() != '"') {
    std::size_t n = 0;
    while (n < s.size() && IsTokenChar(s[n])) ++n;
    if (n == 0) return std::nullopt;
    out.assign(s.substr(0, n));
    s.remove_prefix(n);
    return out;
  }
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return out;
    }
    if (c == '\\' && i + 1 < s.size() && IsTSpecial(s[i + 1])) c = s[++i];
    else if (c == '\r' || c == '\n') return std::nullopt;
    out += c;
  }
  return std::nullopt;  // no closing quote
}

// Parameters ("; name=value") of a header value, after its first token.
template <class OnParam>
bool ReadParameters(std::string_view rest, OnParam on_param) {
  // Each round starts at a ";", and ConsumeValue moves rest past the value. on_param runs as
  // parameters are read, so a false result may come after some were already reported, and callers
  // must collect them apart until the end.
  for (;;) {
    rest = Trim(rest);
    if (rest.empty()) return true;
    if (rest.front() != ';') return false;
    rest = Trim(rest.substr(1));
    if (rest.empty()) return true;  // a trailing ";"
    std::size_t n = 0;
    while (n < rest.size() && IsTokenChar(rest[n])) ++n;
    if (n == 0) return false;
    std::string_view name = rest.substr(0, n);
    rest = Trim(rest.substr(n));
    if (rest.empty() || rest.front() != '=') return false;
    rest = Trim(rest.substr(1));
    std::optional<std::string> value = ConsumeValue(rest);
    if (!value) return false;
    on_param(name, std::move(*value));
  }
}

// What follows a delimiter found in the data.
enum class AfterDelimiter { NeedMore, Close, Next, NotBoundary };

// after: the bytes after "\r\n--boundary". For Next, length is how many of
// them the boundary line takes (transport padding and the line end).
AfterDelimiter Classify(std::string_view after, std::size_t& length) {
  constexpr std::size_t kMaxPadding = 64;
  if (after.empty()) return AfterDelimiter::NeedMore;
  if (after[0] == '-') {
    if (after.size() < 2) return AfterDelimiter::NeedMore;
    return after[1] == '-' ? AfterDelimiter::Close : AfterDelimiter::NotBoundary;
  }
  std::size_t n = 0;
  while (n < after.size() && (after[n] == ' ' || after[n] == '\t')) ++n;
  // Tested before asking for more input, so a run of blanks cannot keep the caller waiting and its
  // buffer growing: 64 blanks may still precede a line end, 65 rule out a boundary.
  if (n > kMaxPadding) return AfterDelimiter::NotBoundary;
  if (n == after.size()) return AfterDelimiter::NeedMore;
  if (after[n] != '\r') return AfterDelimiter::NotBoundary;
  if (n + 1 == after.size()) return AfterDelimiter::NeedMore;
  if (after[n + 1] != '\n') return AfterDelimiter::NotBoundary;
  length = n + 2;
  return AfterDelimiter::Next;
}

}  // namespace

std::optional<std::string> FormDataBoundary(std::string_view content_type) {
  std::string_view s = Trim(content_type);
  std::size_t end = s.find(';');
  if (!EqualsIgnoreCase(Trim(s.substr(0, end)), "multipart/form-data")) return std::nullopt;
  if (end == std::string_view::npos) return std::nullopt;
  std::optional<std::string> boundary;
  bool readable = ReadParameters(s.substr(end), [&](std::string_view name, std::string value) {
    if (EqualsIgnoreCase(name, "boundary") && !boundary) boundary = std::move(value);
  });
  if (!readable || !boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

bool ParseFormDisposition(std::string_view value, PartHeaders& headers) {
  std::string_view s = Trim(value);
  std::size_t end = s.find(';');
  if (!EqualsIgnoreCase(Trim(s.substr(0, end)), "form-data")) return false;
  if (end == std::string_view::npos) return true;
  // Collected here first, so headers stays as it was when a later parameter cannot be read.
  std::optional<std::string> name, filename;
  bool readable = ReadParameters(s.substr(end), [&](std::string_view key, std::string v) {
    if (EqualsIgnoreCase(key, "name") && !name) name = std::move(v);
    else if (EqualsIgnoreCase(key, "filename") && !filename) filename = std::move(v);
  });
  if (!readable) return false;
  headers.name = name.value_or("");
  headers.filename = std::move(filename);
  return true;
}

MultipartParser::MultipartParser(std::string boundary, MultipartReceiver& receiver)
    : delimiter_("\r\n--" + boundary), receiver_(receiver) {
  // The first boundary may open the body without a line break before it.
  buffer_ = "\r\n";
}

MultipartParser::Status MultipartParser::Feed(std::string_view chunk) {
  if (state_ == State::Done) return Status::Done;
  if (state_ == State::Malformed) return Status::Malformed;
  buffer_.append(chunk);
  while (Step()) {
  }
  // Dropping used bytes here, not in each step, keeps views from Pending() valid while a step
  // runs. Bytes given to OnPartData are such views, so a receiver must copy what it keeps.
  buffer_.erase(0, pos_);
  pos_ = 0;
  if (state_ == State::Done) return Status::Done;
  if (state_ == State::Malformed) return Status::Malformed;
  return Status::More;
}

// A body that ends inside a part gets no OnPartEnd for it, so a receiver cannot count on that call
// to release what OnPartBegin set up.
MultipartParser::Status MultipartParser::Finish() {
  if (state_ == State::Done) return Status::Done;
  state_ = State::Malformed;
  return Status::Malformed;
}

bool MultipartParser::Step() {
  switch (state_) {
    case State::Preamble: return ReadPreamble();
    case State::AfterBoundary: return ReadAfterBoundary();
    case State::Headers: return ReadHeaders();
    case State::Data: return ReadData();
    case State::Done:
    case State::Malformed: return false;
  }
  return false;
}

bool MultipartParser::Fail() {
  state_ = State::Malformed;
  return false;
}

bool MultipartParser::ReadPreamble() {
  std::string_view pending = Pending();
  std::size_t at = pending.find(delimiter_);
  if (at == std::string_view::npos) {
    // Text before the first boundary is ignored; keep what may start one.
    if (pending.size() >= delimiter_.size()) Consume(pending.size() - delimiter_.size() + 1);
    return false;
  }
  Consume(at + delimiter_.size());
  state_ = State::AfterBoundary;
  return true;
}

// Only the first boundary comes through here, with its delimiter already used up. Other bytes
// after it therefore fail the body, while ReadData still holds the delimiter and can pass it on as
// data.
bool MultipartParser::ReadAfterBoundary() {
  std::size_t length = 0;
  switch (Classify(Pending(), length)) {
    case AfterDelimiter::NeedMore: return false;
    case AfterDelimiter::Close: state_ = State::Done; return false;
    case AfterDelimiter::NotBoundary: return Fail();
    case AfterDelimiter::Next:
      Consume(length);
      state_ = State::Headers;
      return true;
  }
  return false;
}

bool MultipartParser::ReadHeaders() {
  std::string_view pending = Pending();
  // The boundary's own line end is already used up, so a part without headers starts with the
  // blank line itself, and a search for two line ends would run on into its data. Such a block has
  // length 0.
  std::size_t end = pending.starts_with("\r\n") ? 0 : pending.find("\r\n\r\n");
  // Without the blank line yet, the block is too long only once the blank
  // line could no longer end within the limit.
  if (end == std::string_view::npos) return pending.size() >= kMaxHeaderBytes + 4 ? Fail() : false;
  // Reached only with a complete block, so waiting for more input does not count a part twice. A
  // block of 16384 bytes and a 1000th part still pass.
  if (end > kMaxHeaderBytes || ++parts_ > kMaxParts) return Fail();

  PartHeaders headers;
  std::string_view block = pending.substr(0, end);
  while (!block.empty()) {
    std::size_t line_end = block.find("\r\n");
    std::string_view line = block.substr(0, line_end);
    block = line_end == std::string_view::npos ? std::string_view() : block.substr(line_end + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return Fail();
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    // A part whose disposition cannot be read is no form field: it is kept
    // with an empty name, so nothing takes it.
    if (EqualsIgnoreCase(name, "Content-Disposition") && !ParseFormDisposition(value, headers)) headers = {};
    if (EqualsIgnoreCase(name, "Content-Type")) headers.content_type = std::string(value);
  }
  // An empty block leaves just the blank line's 2 bytes to skip; otherwise the last header's line
  // end goes with it, 4 in all.
  Consume(end + (end == 0 ? 2 : 4));
  receiver_.OnPartBegin(headers);
  state_ = State::Data;
  return true;
}

bool MultipartParser::ReadData() {
  std::string_view pending = Pending();
  std::size_t at = pending.find(delimiter_);
  if (at == std::string_view::npos) {
    // Hand on all but what may start a delimiter.
    if (pending.size() >= delimiter_.size()) {
      // With a 10-byte delimiter and 50 bytes pending, 41 are passed on and 9 stay, as a delimiter
      // cut off by the chunk's end can have at most 9 bytes here.
      std::size_t safe = pending.size() - delimiter_.size() + 1;
      receiver_.OnPartData(pending.substr(0, safe));
      Consume(safe);
    }
    return false;
  }
  std::size_t length = 0;
  switch (Classify(pending.substr(at + delimiter_.size()), length)) {
    case AfterDelimiter::NeedMore:
      if (at > 0) receiver_.OnPartData(pending.substr(0, at));
      // The delimiter stays at the front of the buffer, so the next Feed finds it again at 0 and
      // classifies it with more bytes behind it.
      Consume(at);
      return false;
    case AfterDelimiter::NotBoundary:
      // The boundary text followed by other bytes is data.
      receiver_.OnPartData(pending.substr(0, at + 1));
      Consume(at + 1);
      return true;
    case AfterDelimiter::Close:
      if (at > 0) receiver_.OnPartData(pending.substr(0, at));
      receiver_.OnPartEnd();
      state_ = State::Done;
      return false;
    case AfterDelimiter::Next:
      if (at > 0) receiver_.OnPartData(pending.substr(0, at));
      receiver_.OnPartEnd();
      Consume(at + delimiter_.size() + length);
      state_ = State::Headers;
      return true;
  }
  return false;
}

}  // namespace web
