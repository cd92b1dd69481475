/*
 * Checks the streaming multipart parser and the lookup of its boundary in a Content-Type header.
 * Parse feeds a body in pieces to a MultipartParser, which reports to a Recorder, and returns the
 * final status with the recorded parts. A read can cut a delimiter at any byte, so bodies are run
 * with several piece sizes and must give the same outcome. Feeding goes on while the status is
 * More, and Finish is called only if the input runs out first.
 */
#include <gtest/gtest.h>

#include <vector>

#include "web/multipart.h"

namespace {

using web::MultipartParser;

// The defaulted comparison includes ended, so a part whose end was not reported differs from a
// complete one. In filename, nullopt means that none was given, while "" is a name that was given
// empty.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
  bool ended = false;
  bool operator==(const Part&) const = default;
};

struct Recorder : web::MultipartReceiver {
  std::vector<Part> parts;
  void OnPartBegin(const web::PartHeaders& h) override { parts.push_back({h.name, h.filename, h.content_type, "", false}); }
  // The data of one part may come in several calls, hence the append. back() needs an OnPartBegin
  // before it.
  void OnPartData(std::string_view bytes) override { parts.back().data.append(bytes); }
  void OnPartEnd() override { parts.back().ended = true; }
};

struct Outcome {
  MultipartParser::Status status;
  std::vector<Part> parts;
};

// Feeds the body in pieces of the given size, then ends it.
Outcome Parse(const std::string& body, std::size_t piece, const std::string& boundary = "XyZ") {
  Recorder r;
  MultipartParser parser(boundary, r);
  MultipartParser::Status status = MultipartParser::Status::More;
  // Bytes after the closing boundary may go unfed, since the loop stops at the first status other
  // than More. substr shortens the last piece to what is left.
  for (std::size_t at = 0; at < body.size() && status == MultipartParser::Status::More; at += piece) {
    status = parser.Feed(std::string_view(body).substr(at, piece));
  }
  // An empty body skips the loop and gets its verdict here.
  if (status == MultipartParser::Status::More) status = parser.Finish();
  return {status, r.parts};
}

// The data holds near misses that must come back as data: "\r\n--XyZ-" goes on with "n", which is
// neither a closing mark nor a line end, and "\r\n--Xy" breaks off before the "Z".
const std::string kTwoParts =
    "preamble to ignore\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"title\"\r\n"
    "\r\n"
    "Hello\r\n--XyZ-not-a-boundary\r\n--XyZ \r\n"  // boundary text inside the data, padding after the real one
    "content-disposition: form-data; name=file; filename=\"a b.png\"\r\n"
    "Content-Type: image/png\r\n"
    "\r\n"
    "\x89PNG\r\n\r\n--Xy\r\n"
    "--XyZ--\r\n"
    "epilogue --XyZ garbage";

TEST(Multipart, SplitAcrossReadsOfEverySize) {
  const std::vector<Part> expected = {
      {"title", std::nullopt, "", "Hello\r\n--XyZ-not-a-boundary", true},
      {"file", "a b.png", "image/png", "\x89PNG\r\n\r\n--Xy", true},
  };
  // Size 1 cuts between all neighbouring bytes; the largest size hands over the whole body in one
  // read.
  for (std::size_t piece = 1; piece <= kTwoParts.size(); ++piece) {
    Outcome out = Parse(kTwoParts, piece);
    ASSERT_EQ(out.status, MultipartParser::Status::Done) << piece;
    ASSERT_EQ(out.parts, expected) << piece;
  }
}

TEST(Multipart, BodiesTable) {
  using S = MultipartParser::Status;
  struct Case {
    std::string name, body;
    S status;
    std::vector<Part> parts;
  };
  const std::string file_header = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n\r\n";
  // Faults in the headers leave no part, because a part is reported only once its header block is
  // complete. "X: " takes 3 bytes, so kMaxHeaderBytes letters go 3 over the limit and
  // kMaxHeaderBytes - 3 meet it exactly. An unreadable or non-form disposition is no error: the
  // part comes with an empty name.
  const std::vector<Case> cases = {
      // The last bytes before the end may start a delimiter, so they are never handed on.
      {"no final boundary", file_header + "data", S::Malformed, {{"file", "a.png", "", "", false}}},
      {"final boundary without line end", file_header + "data\r\n--XyZ--", S::Done, {{"file", "a.png", "", "data", true}}},
      {"part without file name",
       "--XyZ\r\nContent-Disposition: form-data; name=file\r\n\r\nv\r\n--XyZ--",
       S::Done,
       {{"file", std::nullopt, "", "v", true}}},
      {"two files under one name",
       file_header + "1\r\n--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"b.gif\"\r\n\r\n2\r\n--XyZ--",
       S::Done,
       {{"file", "a.png", "", "1", true}, {"file", "b.gif", "", "2", true}}},
      {"escapes and a Windows path",
       "--XyZ\r\nContent-Disposition: form-data; NAME=\"fi\\\"le\"; filename=\"C:\\photos\\a.png\"\r\n\r\n\r\n--XyZ--",
       S::Done,
       {{"fi\"le", "C:\\photos\\a.png", "", "", true}}},
      {"empty file name", "--XyZ\r\nContent-Disposition: form-data; name=file; filename=\"\"\r\n\r\nx\r\n--XyZ--",
       S::Done, {{"file", "", "", "x", true}}},
      {"unreadable disposition",
       "--XyZ\r\nContent-Disposition: form-data; name=\"file; filename=a.png\r\n\r\nx\r\n--XyZ--",
       S::Done,
       {{"", std::nullopt, "", "x", true}}},
      {"attachment is no form field",
       "--XyZ\r\nContent-Disposition: attachment; name=file; filename=a.png\r\n\r\nx\r\n--XyZ--",
       S::Done,
       {{"", std::nullopt, "", "x", true}}},
      {"no headers", "--XyZ\r\n\r\nx\r\n--XyZ--", S::Done, {{"", std::nullopt, "", "x", true}}},
      {"header line without colon", "--XyZ\r\nbroken\r\n\r\nx\r\n--XyZ--", S::Malformed, {}},
      {"junk after the first boundary", "--XyZjunk\r\n", S::Malformed, {}},
      {"no boundary at all", "just text", S::Malformed, {}},
      {"empty body", "", S::Malformed, {}},
      {"closing boundary only", "--XyZ--", S::Done, {}},
      {"headers too long", "--XyZ\r\nX: " + std::string(MultipartParser::kMaxHeaderBytes, 'a') + "\r\n\r\n",
       S::Malformed, {}},
      // The limit holds however the block arrives: its last bytes may come in a later read.
      {"headers at the limit",
       "--XyZ\r\nX: " + std::string(MultipartParser::kMaxHeaderBytes - 3, 'a') + "\r\n\r\nx\r\n--XyZ--",
       S::Done,
       {{"", std::nullopt, "", "x", true}}},
  };
  for (const auto& c : cases) {
    // A piece one larger than the body feeds it in a single call.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size() + 1}) {
      Outcome out = Parse(c.body, piece);
      EXPECT_EQ(out.status, c.status) << c.name << " / " << piece;
      EXPECT_EQ(out.parts, c.parts) << c.name << " / " << piece;
    }
  }
}

TEST(Multipart, LargePartsPassThroughABoundedBuffer) {
  // 4 MiB of data fed in 64 KiB reads reaches the receiver in pieces no larger
  // than a read plus the delimiter.
  struct Sizes : web::MultipartReceiver {
    std::size_t total = 0, largest = 0;
    void OnPartBegin(const web::PartHeaders&) override {}
    void OnPartData(std::string_view b) override { total += b.size(), largest = std::max(largest, b.size()); }
    void OnPartEnd() override {}
  } sizes;
  MultipartParser parser("XyZ", sizes);
  ASSERT_EQ(parser.Feed("--XyZ\r\nContent-Disposition: form-data; name=file; filename=a.png\r\n\r\n"),
            MultipartParser::Status::More);
  // Dashes occur in the delimiter but cannot start one without the CR LF before them, so all these
  // bytes are data.
  const std::string read(64 * 1024, '-');
  for (int i = 0; i < 64; ++i) ASSERT_EQ(parser.Feed(read), MultipartParser::Status::More);
  EXPECT_EQ(parser.Feed("\r\n--XyZ--\r\n"), MultipartParser::Status::Done);
  EXPECT_EQ(sizes.total, 64u * read.size());
  // Bytes held back from one read may be handed on with the next. The delimiter "\r\n--XyZ" is 7
  // bytes long, so 16 leaves some room.
  EXPECT_LE(sizes.largest, read.size() + 16);
}

TEST(Multipart, BoundaryFromContentType) {
  struct Case {
    std::string content_type;
    std::optional<std::string> boundary;
  };
  // The media type and the parameter name ignore case, and quotes are removed. A boundary has 1 to
  // 70 characters, so 70 letters pass and 71 do not. The dashes of "----x" belong to the boundary
  // itself.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
      {"multipart/form-data; charset=utf-8; BOUNDARY=----x", "----x"},
      {"multipart/form-data", std::nullopt},
      {"multipart/form-data; boundary=", std::nullopt},
      {"multipart/form-data; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
      {"multipart/form-data; boundary=" + std::string(70, 'a'), std::string(70, 'a')},
      {"multipart/mixed; boundary=abc", std::nullopt},
      {"application/json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(web::FormDataBoundary(c.content_type), c.boundary) << c.content_type;
}

}  // namespace
