/*
 * Finds a content type in two independent ways: by looking up a name's extension in a table, or by
 * testing the first bytes of the content. The byte tests run from specific to general: markup,
 * fixed signatures, MP4, and last a check for control bytes that splits binary from plain text.
 * The returned views point at string literals, so they stay valid for the whole run.
 */
#include "web/content_type.h"

#include <array>
#include <cctype>

namespace web {

namespace {

using namespace std::string_view_literals;

struct Extension {
  std::string_view ext;
  std::string_view type;
};

// Keys include the leading dot, because the lookup compares from the dot onwards.
constexpr std::array<Extension, 24> kExtensions = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp4", "video/mp4"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webm", "video/webm"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".yaml", "application/yaml"},
}};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: tolower is undefined for negative values other than EOF, which a plain char
  // above 0x7f may be.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A signature: bytes that must match under a mask at the start of the content.
struct Signature {
  std::string_view pattern;
  std::string_view mask;  // "" for all bits
  std::string_view type;
};

// Checked in order; the first match wins. (The "sv" literals keep their NUL bytes.)
constexpr std::string_view kRiffMask = "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff"sv;

// A pattern must hold zero wherever its mask does, since only the content byte is masked before
// comparing. The RIFF and FORM entries skip the four bytes after the tag this way. Two literals
// are split before "AVI " and "AIFF" because 'A' is a hex digit and would otherwise be read as
// part of the "\x00" escape.
const std::array<Signature, 23> kSignatures = {{
    {"%PDF-"sv, ""sv, "application/pdf"sv},
    {"%!PS-Adobe-"sv, ""sv, "application/postscript"sv},
    {"GIF87a"sv, ""sv, "image/gif"sv},
    {"GIF89a"sv, ""sv, "image/gif"sv},
    {"\x89PNG\r\n\x1a\n"sv, ""sv, "image/png"sv},
    {"\xff\xd8\xff"sv, ""sv, "image/jpeg"sv},
    {"BM"sv, ""sv, "image/bmp"sv},
    {"\x00\x00\x01\x00"sv, ""sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, ""sv, "image/x-icon"sv},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xff\xff\xff\xff\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff"sv, "image/webp"sv},
    {"RIFF\x00\x00\x00\x00WAVE"sv, kRiffMask, "audio/wave"sv},
    {"RIFF\x00\x00\x00\x00" "AVI "sv, kRiffMask, "video/avi"sv},
    {"FORM\x00\x00\x00\x00" "AIFF"sv, kRiffMask, "audio/aiff"sv},
    {"ID3"sv, ""sv, "audio/mpeg"sv},
    {"OggS\x00"sv, ""sv, "application/ogg"sv},
    {"\x1a\x45\xdf\xa3"sv, ""sv, "video/webm"sv},
    {"wOFF"sv, ""sv, "font/woff"sv},
    {"wOF2"sv, ""sv, "font/woff2"sv},
    {"\x1f\x8b\x08"sv, ""sv, "application/x-gzip"sv},
    {"PK\x03\x04"sv, ""sv, "application/zip"sv},
    {"Rar!\x1a\x07\x00"sv, ""sv, "application/x-rar-compressed"sv},
    {"\x00\x61\x73\x6d"sv, ""sv, "application/wasm"sv},
    {"\xef\xbb\xbf"sv, ""sv, "text/plain; charset=utf-8"sv},
}};

bool Matches(std::string_view head, const Signature& s) {
  if (head.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    // A mask that is given must be as long as its pattern, as it is indexed by the same position.
    unsigned char mask = s.mask.empty() ? 0xff : static_cast<unsigned char>(s.mask[i]);
    if ((static_cast<unsigned char>(head[i]) & mask) != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

// An ISO media file ("....ftyp" box) whose brand says MP4.
bool IsMp4(std::string_view head) {
  // Twelve bytes cover the box length, "ftyp" and the first brand, so the fixed reads below stay
  // in bounds.
  if (head.size() < 12 || head.substr(4, 4) != "ftyp") return false;
  // The length is big-endian and counts the whole box: 00 00 00 18 means 24 bytes.
  std::size_t box = (static_cast<unsigned char>(head[0]) << 24 | static_cast<unsigned char>(head[1]) << 16 |
                     static_cast<unsigned char>(head[2]) << 8 | static_cast<unsigned char>(head[3]));
  // The whole box must lie within the bytes at hand, which also keeps the loop inside `head`.
  if (box > head.size() || box % 4 != 0) return false;
  // A 24-byte box has its main brand at 8 and further brands at 16 and 20. Three letters are
  // compared, so "mp41" and "mp42" both match.
  for (std::size_t i = 8; i + 3 <= box; i += 4) {
    if (i == 12) continue;  // the minor version, not a brand
    if (head.substr(i, 3) == "mp4") return true;
  }
  return false;
}

bool IsBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Markup that starts (after blanks) with one of the tags browsers take for
// HTML, followed by a blank or ">".
bool IsHtml(std::string_view head) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",   "<BODY",   "<BR",  "<P",  "<!--"};
  std::size_t i = 0;
  while (i < head.size() && IsBlank(static_cast<unsigned char>(head[i]))) ++i;
  std::string_view rest = head.substr(i);
  for (std::string_view tag : kTags) {
    // A byte must follow the tag, so content that ends right after "<HTML" does not count.
    if (rest.size() <= tag.size()) continue;
    if (!EqualsIgnoringCase(rest.substr(0, tag.size()), tag)) continue;
    // The following byte tells tags with a common start apart: "<body>" fails on "<B" because 'o'
    // follows, then matches "<BODY".
    char next = rest[tag.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

bool IsXml(std::string_view head) {
  std::size_t i = 0;
  while (i < head.size() && IsBlank(static_cast<unsigned char>(head[i]))) ++i;
  // Unlike the HTML tags, this is matched with exact letter case.
  return head.substr(i).starts_with("<?xml");
}

// Bytes that never occur in text: controls other than blanks and ESC.
bool LooksBinary(std::string_view head) {
  // Bytes from 0x80 up are not counted as binary, so UTF-8 and other 8-bit text passes as text.
  for (unsigned char c : head) {
    if (c <= 0x08 || c == 0x0b || (c >= 0x0e && c <= 0x1a) || (c >= 0x1c && c <= 0x1f)) return true;
  }
  return false;
}

}  // namespace

std::string_view ContentTypeForName(std::string_view name) {
  std::size_t slash = name.find_last_of('/');
  // The directory part is cut off first so that a dot in it is not taken for an extension:
  // "v1.2/readme" gives "", while "a/b.min.js" is looked up as ".js".
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string_view ext = base.substr(dot);
  for (const auto& e : kExtensions)
    if (EqualsIgnoringCase(e.ext, ext)) return e.type;
  return {};
}

std::string_view SniffContentType(std::string_view head) {
  // Shorter content is taken as it is; an empty one fails each test below and ends as plain text.
  head = head.substr(0, kSniffLength);
  if (IsHtml(head)) return "text/html; charset=utf-8";
  if (IsXml(head)) return "text/xml; charset=utf-8";
  // Signatures come before the binary check, which would otherwise report a gzip or PNG file as
  // application/octet-stream.
  for (const auto& s : kSignatures)
    if (Matches(head, s)) return s.type;
  if (IsMp4(head)) return "video/mp4";
  return LooksBinary(head) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

}  // namespace web
