// Stored files under /uploads/ as the server program serves them: content
// types, HEAD, byte ranges, conditional requests, no way out of the
// directory, and a large file sent without being held in memory.
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/process_memory.h"
#include "support/test_app.h"
#include "web/http_date.h"

namespace {

namespace fs = std::filesystem;
using support::Get;
using support::Send;

// The length 16 is given because the bytes contain zeros, at which a plain C string would end.
// With the 21 characters of text the file has 37 bytes, the size behind the range cases below.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "the rest of a picture";

// Creates missing parent directories and replaces an existing file. The stream is a temporary, so
// the file is flushed and closed when the statement ends and can be requested at once.
void WriteFile(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// A process-wide figure from /proc/self/status, in KiB.
class StaticFilesTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share these files and must leave
  // them unchanged. Paths are relative to the working directory of the test process.
  static void SetUpTestSuite() {
    support::Port();
    WriteFile("uploads/static/photo.png", kPng);
    WriteFile("uploads/static/PHOTO.JPG", "\xff\xd8\xff\xe0 not really a jpeg");
    WriteFile("uploads/static/sniffed", kPng);
    WriteFile("uploads/static/notes", "plain words");
    WriteFile("uploads/static/style.css", "body{}");
    WriteFile("uploads/static/blob.unknown", std::string("\0\1\2\3", 4));
    WriteFile("uploads/static/sub/inner.txt", "inner");
    WriteFile("outside-secret.txt", "SECRET");
    // create_symlink fails if the name exists, so links left by an earlier run are removed first.
    fs::remove("uploads/static/link-out");
    fs::remove("uploads/static/link-abs");
    // A relative link is resolved from the directory that holds it: two steps up from
    // uploads/static is the working directory, where the outside file lies. The second link
    // reaches the same file by an absolute path.
    fs::create_symlink("../../outside-secret.txt", "uploads/static/link-out");
    fs::create_symlink(fs::absolute("outside-secret.txt"), "uploads/static/link-abs");
  }
};

TEST_F(StaticFilesTest, ServesStoredFilesWithTheirTypes) {
  struct Case {
    std::string target;
    std::string type;
    std::string body;
  };
  // Covers how the type is chosen: by extension whatever its case, from the content when the name
  // has no extension, and octet-stream for an unknown one. The last two targets are other
  // spellings of stored paths, with doubled slashes and "./", and with %70 for the letter p.
  std::vector<Case> cases = {
      {"/uploads/static/photo.png", "image/png", kPng},
      {"/uploads/static/PHOTO.JPG", "image/jpeg", "\xff\xd8\xff\xe0 not really a jpeg"},
      {"/uploads/static/sniffed", "image/png", kPng},
      {"/uploads/static/notes", "text/plain; charset=utf-8", "plain words"},
      {"/uploads/static/style.css", "text/css; charset=utf-8", "body{}"},
      {"/uploads/static/blob.unknown", "application/octet-stream", std::string("\0\1\2\3", 4)},
      {"/uploads/static/sub/inner.txt", "text/plain; charset=utf-8", "inner"},
      {"/uploads//static//sub/./inner.txt", "text/plain; charset=utf-8", "inner"},
      {"/uploads/static/%70hoto.png", "image/png", kPng},
  };
  for (const auto& c : cases) {
    auto res = Get(c.target);
    EXPECT_EQ(res.status, 200) << c.target;
    EXPECT_EQ(res.Header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(res.body, c.body) << c.target;
    EXPECT_EQ(res.Header("Content-Length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(res.Header("Accept-Ranges"), "bytes") << c.target;
    // A browser takes the type as given, never guessing from the bytes.
    EXPECT_EQ(res.Header("X-Content-Type-Options"), "nosniff") << c.target;
  }
}

// HEAD must describe the same file as GET: the length is that of the picture although no body
// follows, and a missing file is still a 404.
TEST_F(StaticFilesTest, HeadAnswersTheHeadersWithoutTheBody) {
  auto head = Send("HEAD", "/uploads/static/photo.png");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.Header("Content-Length"), std::to_string(kPng.size()));
  EXPECT_EQ(head.Header("Content-Type"), "image/png");
  EXPECT_EQ(head.Header("Last-Modified"), Get("/uploads/static/photo.png").Header("Last-Modified"));
  EXPECT_EQ(Send("HEAD", "/uploads/static/missing.png").status, 404);
}

TEST_F(StaticFilesTest, NothingOutsideTheDirectoryAndNoListing) {
  // Besides plain "..", the targets use its encoded forms: %2e is a dot, %2f a slash, %5c a
  // backslash and %00 a zero byte. Others are directories, which are not listed, and the two links
  // that lead outside.
  std::vector<std::string> targets = {
      "/uploads/",
      "/uploads/static",
      "/uploads/static/",
      "/uploads/static/missing.png",
      "/uploads/../outside-secret.txt",
      "/uploads/static/../../outside-secret.txt",
      "/uploads/%2e%2e/outside-secret.txt",
      "/uploads/%2E%2E%2Foutside-secret.txt",
      "/uploads/static/%2e%2e%2f%2e%2e%2foutside-secret.txt",
      "/uploads//..//outside-secret.txt",
      "/uploads/..%5coutside-secret.txt",
      "/uploads/static\\..\\..\\outside-secret.txt",
      "/uploads/static/link-out",
      "/uploads/static/link-abs",
      "/uploads/%00photo.png",
      "/uploads/static/photo.png%00.txt",
  };
  // All get the same 404 text, so an answer does not tell a forbidden path from a missing one.
  for (const auto& target : targets) {
    auto res = Get(target);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body, "404 page not found") << target;
    EXPECT_EQ(res.Header("Content-Type"), "text/plain") << target;
  }
  // Writes the request by hand, so the dots go over the wire exactly as they stand here.
  std::string raw = support::RawExchange(support::Port(), "GET /uploads/../../outside-secret.txt HTTP/1.1\r\n"
                                                          "Host: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(raw.rfind("HTTP/1.1 404", 0), 0u) << raw;
  EXPECT_EQ(raw.find("SECRET"), std::string::npos) << raw;
}

TEST_F(StaticFilesTest, ByteRanges) {
  const std::string path = "/uploads/static/photo.png";
  const std::string size = std::to_string(kPng.size());
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  std::vector<Case> cases = {
      {"bytes=0-3", 206, "bytes 0-3/" + size, kPng.substr(0, 4)},
      {"bytes=8-", 206, "bytes 8-" + std::to_string(kPng.size() - 1) + "/" + size, kPng.substr(8)},
      {"bytes=-4", 206, "bytes " + std::to_string(kPng.size() - 4) + "-" + std::to_string(kPng.size() - 1) + "/" + size,
       kPng.substr(kPng.size() - 4)},
      {"bytes=" + size + "-", 416, "bytes */" + size, "416 Range Not Satisfiable"},
      {"bytes=0-1,4-5", 200, "", kPng},
  };
  for (const auto& c : cases) {
    auto res = Get(path, {{"Range", c.range}});
    EXPECT_EQ(res.status, c.status) << c.range;
    EXPECT_EQ(res.Header("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(res.body, c.body) << c.range;
  }
  // If-Range with the current date allows the partial answer; with any other date the client's
  // copy is out of date, so the whole file is sent.
  std::string modified = Get(path).Header("Last-Modified");
  EXPECT_EQ(Get(path, {{"Range", "bytes=0-3"}, {"If-Range", modified}}).status, 206);
  EXPECT_EQ(Get(path, {{"Range", "bytes=0-3"}, {"If-Range", "Sun, 06 Nov 1994 08:49:37 GMT"}}).status, 200);
}

TEST_F(StaticFilesTest, ConditionalRequestsOnTheModificationTime) {
  const std::string path = "/uploads/static/photo.png";
  struct stat st;
  ASSERT_EQ(::stat("uploads/static/photo.png", &st), 0);
  // HTTP dates have whole seconds, as st_mtime does, so this text can be compared exactly with the
  // header.
  std::string modified = web::FormatHttpDate(st.st_mtime);
  std::string before = web::FormatHttpDate(st.st_mtime - 60);
  EXPECT_EQ(Get(path).Header("Last-Modified"), modified);

  auto not_modified = Get(path, {{"If-Modified-Since", modified}});
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.body, "");
  // Header gives "" for an absent header here, so a 304 must carry no Content-Length.
  EXPECT_EQ(not_modified.Header("Content-Length"), "");
  EXPECT_EQ(not_modified.Header("Last-Modified"), modified);

  EXPECT_EQ(Get(path, {{"If-Modified-Since", before}}).status, 200);
  // A date that cannot be read is ignored and the file is sent as usual.
  EXPECT_EQ(Get(path, {{"If-Modified-Since", "not a date"}}).status, 200);
  // If-None-Match takes precedence: the date alone would give 304, but the tag does not match, so
  // the file is sent.
  EXPECT_EQ(Get(path, {{"If-Modified-Since", modified}, {"If-None-Match", "\"other\""}}).status, 200);
  EXPECT_EQ(Get(path, {{"If-None-Match", "*"}}).status, 304);
  // The file is newer than the date given, so the precondition fails with 412. With the file's own
  // date it holds.
  EXPECT_EQ(Get(path, {{"If-Unmodified-Since", before}}).status, 412);
  EXPECT_EQ(Get(path, {{"If-Unmodified-Since", modified}}).status, 200);
}

// The client counts the bytes and keeps none, so the process's peak memory
// shows what the server held while sending.
TEST_F(StaticFilesTest, LargeFileIsStreamedWithBoundedMemory) {
  constexpr std::size_t kSize = 64 * 1024 * 1024;
  {
    std::string chunk(1024 * 1024, 'x');
    std::ofstream out("uploads/static/big.bin", std::ios::binary);
    for (std::size_t i = 0; i < kSize / chunk.size(); ++i) {
      // Marks the first byte of each MiB with a letter, so a piece sent from the wrong offset can
      // be noticed. Chunk 10 begins with 'a' + 10, which is 'k', the value expected further down.
      chunk[0] = static_cast<char>('a' + i % 26);
      out << chunk;
    }
  }
  // Restarts the peak after the file is written, so that building it does not count. The figure
  // before the request is the base for the comparison.
  support::RestartPeakMemory();
  long before = support::ProcessStatusKiB("VmRSS");

  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), support::Port()});
  // Asking to close the connection makes the end of the stream mark the end of the answer, which
  // the loop below waits for.
  asio::write(socket, asio::buffer(std::string("GET /uploads/static/big.bin HTTP/1.1\r\nHost: x\r\n"
                                               "Connection: close\r\n\r\n")));
  std::vector<char> buf(64 * 1024);
  std::string head;                 // up to the blank line
  std::size_t body = 0;             // bytes of the body seen so far
  char eleventh_mib_first = 0;      // the body's byte at offset 10 MiB
  boost::system::error_code ec;
  while (true) {
    std::size_t n = socket.read_some(asio::buffer(buf), ec);
    if (ec) break;
    // The headers may end in the middle of a read. Bytes go to head until the blank line is
    // complete, and i then points to the first body byte of this read.
    std::size_t i = 0;
    while (i < n && !head.ends_with("\r\n\r\n")) head += buf[i++];
    std::size_t offset = 10 * 1024 * 1024;
    // This read holds body bytes from body up to body + (n - i). With 10485000 bytes seen and
    // 65536 new ones, offset 10485760 falls inside and is found 760 bytes after i.
    if (body <= offset && offset < body + (n - i)) eleventh_mib_first = buf[i + (offset - body)];
    body += n - i;
  }
  long peak = support::ProcessStatusKiB("VmHWM");

  // The loop ends on any error; only end of file means that the server finished and closed in good
  // order.
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(kSize)), std::string::npos) << head;
  EXPECT_EQ(body, kSize);
  EXPECT_EQ(eleventh_mib_first, 'k');
  if (support::kMemoryFiguresHold) {
    // The limit is 16 MiB in KiB, a quarter of the file, so holding the whole file in memory would
    // exceed it. The client's own 64 KiB buffer counts too, since the figures are for this
    // process.
    EXPECT_LT(peak - before, 16 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  }
  fs::remove("uploads/static/big.bin");
}

}  // namespace
