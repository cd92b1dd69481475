// Image upload over real HTTP: stored names, refusals, names that clash, and
// uploads that fail or stop half-way, which leave nothing behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "json/writer.h"
#include "support/answers.h"
#include "support/process_memory.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using support::Bearer;
using support::ErrorBody;
using support::HttpResponse;
using support::Send;

// The header carries this text as it stands. In the body each delimiter puts two dashes before it,
// and the last one two more after it.
const std::string kBoundary = "----TestBoundary7MA4YWxkTrZu0gW";

// Field and file names go in unescaped, so callers write any quoting themselves. The final CRLF
// belongs to the next delimiter and isn't part of the content.
std::string FilePart(const std::string& field, const std::string& filename, const std::string& content) {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}
std::string Closing() { return "--" + kBoundary + "--\r\n"; }

support::Headers FormHeaders(const support::Headers& auth) {
  support::Headers h = auth;
  h.emplace_back("Content-Type", "multipart/form-data; boundary=" + kBoundary);
  return h;
}

// A missing file reads as an empty string, which the content checks then report as a difference.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Names in the upload directory (hidden temporary files included).
std::vector<std::string> StoredNames() {
  std::vector<std::string> names;
  if (!fs::exists("uploads")) return names;
  for (const auto& entry : fs::directory_iterator("uploads")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server stores under "uploads" of the working directory: this
    // process works in a directory of its own.
    work_dir_ = fs::temp_directory_path() / ("upload_test_" + std::to_string(::getpid()));
    fs::create_directories(work_dir_);
    fs::current_path(work_dir_);
  }
  static void TearDownTestSuite() {
    // Leaves the directory before removing it. The error_code forms keep a cleanup problem from
    // throwing.
    std::error_code ec;
    fs::current_path(fs::temp_directory_path(), ec);
    fs::remove_all(work_dir_, ec);
  }
  void SetUp() override {
    support::ClearTables();
    // Also removes a plain file of this name, such as one test puts in the directory's place. The
    // token comes after the clearing, since its user has to exist in the emptied tables.
    fs::remove_all("uploads");
    auth = Bearer(support::TokenFor(support::MakeUser("guest@x.io", "guest")));
  }
  HttpResponse Upload(const std::string& body) { return Send("POST", "/upload/image", body, FormHeaders(auth)); }

  support::Headers auth;
  static inline fs::path work_dir_;
};

// Cuts the path out of the one-member JSON answer: for {"url":"/uploads/5_a.png"} it drops 8
// characters in front and the closing quote and brace. Other bodies give an empty string, so later
// checks fail on it.
std::string UrlOf(const HttpResponse& res) {
  const std::string prefix = R"({"url":")";
  if (res.body.rfind(prefix, 0) != 0) return "";
  return res.body.substr(prefix.size(), res.body.size() - prefix.size() - 2);
}

TEST_F(UploadTest, StoresUnderTimeAndLastNameComponent) {
  struct Case {
    std::string filename;
    std::string stored_suffix;  // "" when refused
  };
  // The last path component decides, with slash and backslash both as separators, and the
  // extension is matched in lower case. So "a.png/" has an empty last component and is refused,
  // while ".png" is taken. The doubled backslashes reach the header as quoted-string escapes.
  const std::vector<Case> cases = {
      {"photo.jpg", "_photo.jpg"},
      {"archive.tar.png", "_archive.tar.png"},
      {".png", "_.png"},
      {"a.jpeg", "_a.jpeg"},
      {"a.gif", "_a.gif"},
      {"a.webp", "_a.webp"},
      {"../../escape.png", "_escape.png"},
      {"C:\\\\Users\\\\me\\\\win.gif", "_win.gif"},
      {"dir/sub\\\\mixed.webp", "_mixed.webp"},
      {"PHOTO.JPG", ""},
      {"image.svg", ""},
      {"archive", ""},
      {"x.", ""},
      {"../..", ""},
      {"a.png/", ""},
  };
  const std::string refused = ErrorBody("Only image files are allowed (jpg, jpeg, png, gif, webp)");
  for (const auto& c : cases) {
    // The length 6 is needed because the text starts with a zero byte. The CRLF and two dashes
    // look like the start of a delimiter, so a parser that doesn't compare the whole boundary
    // would cut the content short.
    const std::string content = "bytes of " + c.filename + std::string("\0\r\n--x", 6);
    const std::int64_t before = std::time(nullptr);
    HttpResponse res = Upload(FilePart("file", c.filename, content) + Closing());
    const std::int64_t after = std::time(nullptr);
    if (c.stored_suffix.empty()) {
      EXPECT_EQ(res.status, 400) << c.filename;
      EXPECT_EQ(res.body, refused) << c.filename;
      continue;
    }
    ASSERT_EQ(res.status, 200) << c.filename << ": " << res.body;
    const std::string url = UrlOf(res);
    ASSERT_TRUE(url.starts_with("/uploads/")) << res.body;
    const std::string stored = url.substr(9);
    ASSERT_TRUE(stored.ends_with(c.stored_suffix)) << stored;
    // What precedes the suffix is the time of storing in seconds, which has to fall between the
    // readings taken around the request. Accepted names differ between cases, so no clash shifts
    // it.
    const std::int64_t seconds = std::stoll(stored.substr(0, stored.size() - c.stored_suffix.size()));
    EXPECT_GE(seconds, before) << stored;
    EXPECT_LE(seconds, after) << stored;
    EXPECT_EQ(ReadFile(fs::path("uploads") / stored), content) << stored;
  }
  // Nothing was written outside the directory, and no temporary file is left.
  EXPECT_FALSE(fs::exists("escape.png"));
  EXPECT_FALSE(fs::exists("../escape.png"));
  for (const auto& name : StoredNames()) EXPECT_NE(name[0], '.') << name;
  EXPECT_EQ(StoredNames().size(), 9u);

  struct stat st {};
  ASSERT_EQ(::stat("uploads", &st), 0);
  // Owner full, group read and enter, others nothing; the mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(UploadTest, RequestsWithoutAFile) {
  const std::string no_file = ErrorBody("No file uploaded");
  struct Case {
    std::string name;
    support::Headers headers;
    std::string body;
  };
  const std::string good = FilePart("file", "a.png", "x") + Closing();
  // The answer is the same whatever the reason. In the last case the missing final boundary wins
  // over the bad extension, so the form has to be complete before its file name is judged.
  const std::vector<Case> cases = {
      {"not multipart", auth, good},
      {"JSON", [&] { auto h = auth; h.emplace_back("Content-Type", "application/json"); return h; }(), "{}"},
      {"other field", FormHeaders(auth), FilePart("image", "a.png", "x") + Closing()},
      {"no final boundary", FormHeaders(auth), FilePart("file", "a.png", "x")},
      {"no file name", FormHeaders(auth),
       "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n" + Closing()},
      {"empty body", FormHeaders(auth), ""},
      {"bad extension but malformed", FormHeaders(auth), FilePart("file", "a.svg", "x")},
  };
  for (const auto& c : cases) {
    HttpResponse res = Send("POST", "/upload/image", c.body, c.headers);
    EXPECT_EQ(res.status, 400) << c.name;
    EXPECT_EQ(res.body, no_file) << c.name;
  }
  // The body without a final boundary carried an acceptable file, so any bytes already written for
  // it have to be removed again.
  EXPECT_EQ(StoredNames(), std::vector<std::string>{}) << "a refused upload leaves no file";

  HttpResponse anonymous = Send("POST", "/upload/image", good, FormHeaders({}));
  EXPECT_EQ(anonymous.status, 401);

  // Two files under "file": the first is stored; other fields are ignored.
  HttpResponse two = Upload(FilePart("title", "t.txt", "t") + FilePart("file", "first.png", "1") +
                            FilePart("file", "second.png", "2") + Closing());
  ASSERT_EQ(two.status, 200);
  EXPECT_TRUE(UrlOf(two).ends_with("_first.png"));
  // The URL starts with a slash, so a dot in front makes it a path in the working directory.
  EXPECT_EQ(ReadFile("." + UrlOf(two)), "1");
  EXPECT_EQ(StoredNames().size(), 1u);
}

TEST_F(UploadTest, SameNameNeverReplacesAnEarlierFile) {
  // One existing file under the name this second would give.
  fs::create_directories("uploads");
  const std::string taken = std::to_string(std::time(nullptr)) + "_same.png";
  std::ofstream("uploads/" + taken) << "older";

  constexpr int kUploads = 6;
  // Sized before the threads start, so each writes its own element and none needs a lock.
  std::vector<HttpResponse> answers(kUploads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kUploads; ++i) {
    threads.emplace_back([&, i] { answers[i] = Upload(FilePart("file", "same.png", "upload " + std::to_string(i)) + Closing()); });
  }
  for (auto& t : threads) t.join();

  std::set<std::string> urls;
  for (int i = 0; i < kUploads; ++i) {
    ASSERT_EQ(answers[i].status, 200) << answers[i].body;
    const std::string url = UrlOf(answers[i]);
    EXPECT_TRUE(url.ends_with("_same.png")) << url;
    EXPECT_EQ(ReadFile("." + url), "upload " + std::to_string(i)) << url;  // each answer names its own bytes
    urls.insert(url);
  }
  // Six answers with six URLs: two uploads in one second may not share a name, even when both look
  // for a free one at once.
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kUploads));
  EXPECT_EQ(ReadFile("uploads/" + taken), "older");
  EXPECT_EQ(StoredNames().size(), kUploads + 1u);
}

// An account that keeps uploading one name cannot block it for others: when
// every numbered name is taken, the stored name gets a random part instead.
TEST_F(UploadTest, NameWhoseNumberedFormsAreAllTakenStillStores) {
  fs::create_directories("uploads");
  const std::int64_t now = std::time(nullptr);
  // Takes 1205 names, from five seconds back to 1199 ahead, so that neither the current time nor a
  // later number tried in its place is free.
  for (std::int64_t t = now - 5; t < now + 1200; ++t) std::ofstream("uploads/" + std::to_string(t) + "_busy.png") << "taken";
  const std::size_t before = StoredNames().size();

  // Twice, because the random part has to give different names too.
  std::set<std::string> urls;
  for (int i = 0; i < 2; ++i) {
    HttpResponse res = Upload(FilePart("file", "busy.png", "mine " + std::to_string(i)) + Closing());
    ASSERT_EQ(res.status, 200) << res.body;
    const std::string url = UrlOf(res);
    EXPECT_TRUE(url.starts_with("/uploads/") && url.ends_with("_busy.png")) << url;
    EXPECT_EQ(ReadFile("." + url), "mine " + std::to_string(i)) << url;
    urls.insert(url);
  }
  EXPECT_EQ(urls.size(), 2u);
  EXPECT_EQ(StoredNames().size(), before + 2);
}

// A file name longer than a stored name may carry is refused with a text
// naming the limit, and nothing is left behind.
TEST_F(UploadTest, OverlongFileNameIsRefused) {
  // The limit applies to the last component, without the directory in front and the time added
  // later: "dir/" plus 200 bytes passes below.
  const std::string longest(196, 'a'), too_long(197, 'a');  // with ".png": 200 and 201 bytes
  HttpResponse refused = Upload(FilePart("file", "dir/" + too_long + ".png", "x") + Closing());
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.body, ErrorBody("File name too long (at most 200 bytes)"));
  // At 300 bytes the name is also beyond the 255 that common Linux file systems take, and still
  // has to get the 400 answer, not a failed save.
  HttpResponse very_long = Upload(FilePart("file", std::string(296, 'b') + ".png", "x") + Closing());
  EXPECT_EQ(very_long.status, 400) << very_long.body;
  EXPECT_EQ(very_long.body, ErrorBody("File name too long (at most 200 bytes)"));
  for (const auto& name : StoredNames()) ADD_FAILURE() << "left behind: " << name;

  HttpResponse fits = Upload(FilePart("file", "dir/" + longest + ".png", "x") + Closing());
  EXPECT_EQ(fits.status, 200) << fits.body;
  EXPECT_TRUE(UrlOf(fits).ends_with("_" + longest + ".png"));
}

TEST_F(UploadTest, FailedSaveAnswers500AndLeavesNothing) {
  // A file where the directory should be: the directory cannot be made.
  std::ofstream("uploads") << "in the way";
  HttpResponse res = Upload(FilePart("file", "a.png", "x") + Closing());
  EXPECT_EQ(res.status, 500);
  EXPECT_EQ(res.body, ErrorBody("Failed to save file"));
  fs::remove("uploads");
}

TEST_F(UploadTest, ClientGoneMidUploadLeavesNothing) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), support::Port()});
  // Promises 4000000 bytes and sends about a million, so the body is still incomplete when the
  // connection closes.
  const std::string head = "POST /upload/image HTTP/1.1\r\nHost: x\r\n" + auth[0].first + ": " + auth[0].second +
                           "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                           "\r\nContent-Length: 4000000\r\n\r\n" + FilePart("file", "gone.png", std::string(1000000, 'a'));
  asio::write(socket, asio::buffer(head));
  socket.close();

  // The server notices, and a later upload still works.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Upload(FilePart("file", "after.png", "x") + Closing()).status, 200);
  std::vector<std::string> names = StoredNames();
  // StoredNames lists hidden files too, so one name means the broken upload left neither a stored
  // nor a temporary file.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_after.png")) << names[0];
}

// The client sends from one reused buffer, so the process's peak memory
// shows what the server held while receiving and storing the image.
TEST_F(UploadTest, LargeImageIsStoredWithBoundedMemory) {
  constexpr std::size_t kMiB = 1024 * 1024, kSize = 64 * kMiB;
  // Built by hand, because FilePart would need the whole 64 MiB in one string and its memory would
  // count in the peak.
  const std::string part_head = "--" + kBoundary +
                                "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.png\"\r\n"
                                "Content-Type: image/png\r\n\r\n";
  const std::string part_tail = "\r\n" + Closing();
  // The peak is restarted first so that earlier tests don't show in it; the current size then
  // serves as the baseline.
  support::RestartPeakMemory();
  const long before = support::ProcessStatusKiB("VmRSS");

  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), support::Port()});
  // Connection: close makes the server end the stream after its answer, which the read below
  // depends on: it runs until the end of the stream.
  asio::write(socket, asio::buffer("POST /upload/image HTTP/1.1\r\nHost: x\r\n" + auth[0].first + ": " +
                                   auth[0].second + "\r\nContent-Type: multipart/form-data; boundary=" + kBoundary +
                                   "\r\nContent-Length: " +
                                   std::to_string(part_head.size() + kSize + part_tail.size()) +
                                   "\r\nConnection: close\r\n\r\n" + part_head));
  std::string chunk(kMiB, 'x');
  for (std::size_t i = 0; i < kSize / kMiB; ++i) {
    chunk[0] = static_cast<char>('a' + i % 26);  // marks each MiB
    asio::write(socket, asio::buffer(chunk));
  }
  asio::write(socket, asio::buffer(part_tail));
  std::string answer;
  boost::system::error_code ec;
  // Reaching the end sets ec; without it the call would throw.
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  const long peak = support::ProcessStatusKiB("VmHWM");

  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
  std::vector<std::string> names = StoredNames();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].ends_with("_big.png")) << names[0];
  const fs::path stored = fs::path("uploads") / names[0];
  EXPECT_EQ(fs::file_size(stored), kSize);
  std::ifstream in(stored, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(10 * kMiB));
  // The byte at 10 MiB opens chunk 10, marked 'a' + 10 = 'k', so a shift in the chunks before it
  // would show.
  EXPECT_EQ(in.get(), 'k');
  if (support::kMemoryFiguresHold) {
    // 16 MiB is a quarter of the image, so holding the whole of it at any moment would fail here.
    EXPECT_LT(peak - before, 16 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  }
}

}  // namespace
