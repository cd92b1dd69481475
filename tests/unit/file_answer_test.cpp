// The pure parts of answering with a file: which paths stay inside the
// directory, content types by name and by content, byte ranges, HTTP dates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/byte_range.h"
#include "web/content_type.h"
#include "web/http_date.h"
#include "web/static_files.h"

namespace {

// Empty and "." segments are dropped and the rest joined without a leading slash. A ".." segment
// is refused even where the path would stay inside, as in "/sub/../a.png", but "..." and "a..png"
// are ordinary names. A path with no name left gives nullopt.
TEST(ContainedPath, KeepsNamesInsideTheDirectory) {
  struct Case {
    std::string relative;
    std::optional<std::string> contained;
  };
  // The last case passes its length, 11, so that the NUL and ".txt" reach the function instead of
  // the string ending at "/a.png".
  std::vector<Case> cases = {
      {"/a.png", "a.png"},
      {"/sub/a.png", "sub/a.png"},
      {"//sub//./a.png", "sub/a.png"},
      {"/a..png", "a..png"},
      {"/...", "..."},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/./", std::nullopt},
      {"/..", std::nullopt},
      {"/../etc/passwd", std::nullopt},
      {"/sub/../a.png", std::nullopt},
      {"/sub/../../a.png", std::nullopt},
      {"//../a.png", std::nullopt},
      {"/..\\a.png", std::nullopt},
      {"/sub\\..\\..\\a.png", std::nullopt},
      {std::string("/a.png\0.txt", 11), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(web::ContainedPath(c.relative), c.contained) << c.relative;
}

// Only what follows the last dot of the last path segment counts: the dot in "dir.png/noext"
// belongs to a directory. An empty answer means that the name does not tell the type.
TEST(ContentType, FromTheNameWithoutRegardToCase) {
  EXPECT_EQ(web::ContentTypeForName("a.png"), "image/png");
  EXPECT_EQ(web::ContentTypeForName("dir.x/A.JPG"), "image/jpeg");
  EXPECT_EQ(web::ContentTypeForName("1_b.webp"), "image/webp");
  EXPECT_EQ(web::ContentTypeForName("swagger-ui.css"), "text/css; charset=utf-8");
  EXPECT_EQ(web::ContentTypeForName("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(web::ContentTypeForName("archive.tar.gif"), "image/gif");
  EXPECT_EQ(web::ContentTypeForName("noext"), "");
  EXPECT_EQ(web::ContentTypeForName("x."), "");
  EXPECT_EQ(web::ContentTypeForName("dir.png/noext"), "");
  EXPECT_EQ(web::ContentTypeForName("a.unknown"), "");
}

TEST(ContentType, SniffedFromTheFirstBytes) {
  struct Case {
    std::string head;
    std::string type;
  };
  // Heads given as plain literals end at their first NUL, so the PNG case passes just its 8
  // signature bytes; where bytes after a NUL matter, the length is explicit. The MP4 literal is
  // split after \x18 because the "f" of "ftyp" would otherwise be read as another hex digit.
  std::vector<Case> cases = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF", "image/jpeg"},
      {"GIF89a\x01\0\x01\0", "image/gif"},
      {std::string("RIFF\x24\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x24\0\0\0WAVEfmt ", 16), "audio/wave"},
      {std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {std::string("\0\0\0\0\1\0", 6), "application/octet-stream"},
      {std::string("RIFF\x24\0\0\0AVI LIST", 16), "video/avi"},
      {"%PDF-1.7\n", "application/pdf"},
      {"PK\x03\x04\x14\0", "application/zip"},
      {std::string("\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom", 24), "video/mp4"},
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<p>hello</p>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"plain words\nand lines\t", "text/plain; charset=utf-8"},
      {"caf\xc3\xa9", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
      {std::string("ab\0cd", 5), "application/octet-stream"},
      {"<pre", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(web::SniffContentType(c.head), c.type) << c.head;
}

// Ends are inclusive, so "bytes=0-3" is 4 bytes. An end past the size is cut: "5-100" of 10 gives
// offset 5, length 5. The suffix "-3" starts at 10 - 3 = 7. A well-formed range with nothing to
// send is unsatisfiable, while a malformed, reversed or multiple one falls back to the whole
// content.
TEST(ByteRange, OneRangeIsHonouredAndTheRestIgnored) {
  using Kind = web::ByteRange::Kind;
  struct Case {
    std::string header;
    std::uint64_t size;
    Kind kind;
    std::uint64_t offset, length;
  };
  std::vector<Case> cases = {
      {"bytes=0-3", 10, Kind::kPart, 0, 4},
      {"bytes=2-2", 10, Kind::kPart, 2, 1},
      {"bytes=5-", 10, Kind::kPart, 5, 5},
      {"bytes=5-100", 10, Kind::kPart, 5, 5},
      {"bytes=-3", 10, Kind::kPart, 7, 3},
      {"bytes=-30", 10, Kind::kPart, 0, 10},
      {"bytes= 1-2 ", 10, Kind::kPart, 1, 2},
      {"bytes=10-", 10, Kind::kUnsatisfiable, 0, 0},
      {"bytes=10-20", 10, Kind::kUnsatisfiable, 0, 0},
      {"bytes=-0", 10, Kind::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
      {"bytes=3-1", 10, Kind::kWhole, 0, 0},
      {"bytes=0-1,4-5", 10, Kind::kWhole, 0, 0},
      {"bytes=a-b", 10, Kind::kWhole, 0, 0},
      {"bytes=+1-2", 10, Kind::kWhole, 0, 0},
      {"bytes=-", 10, Kind::kWhole, 0, 0},
      {"items=0-1", 10, Kind::kWhole, 0, 0},
      {"bytes=0-99999999999999999999999", 10, Kind::kWhole, 0, 0},
      {"", 10, Kind::kWhole, 0, 0},
  };
  for (const auto& c : cases) {
    web::ByteRange r = web::ParseByteRange(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    // The offsets and lengths in the other rows are fillers and are not checked.
    if (c.kind == Kind::kPart) {
      EXPECT_EQ(r.offset, c.offset) << c.header;
      EXPECT_EQ(r.length, c.length) << c.header;
    }
  }
}

// The three texts name the same second. The second form has a two-digit year, 94 for 1994, and the
// third pads the day with a space.
TEST(HttpDate, WrittenInThePreferredFormAndReadInAllThree) {
  EXPECT_EQ(web::FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(web::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(web::ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(web::ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  for (std::string bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sun, 06 Nov 1994"}) {
    EXPECT_EQ(web::ParseHttpDate(bad), std::nullopt) << bad;
  }
}

}  // namespace
