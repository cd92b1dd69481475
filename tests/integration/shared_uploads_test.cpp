// Two server programs that share one uploads directory (UPLOADS_DIR), each
// in a working directory of its own: uploads of one file name through both
// at the same moment keep both files under two names, and either program
// serves both.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <set>

#include "support/server_process.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;

// The dashes here are part of the boundary itself. In the body each delimiter line puts two more
// in front of it, and the last one adds two at the end.
const std::string kBoundary = "----SharedUploadsBoundary";

// Builds a multipart body with the single field "file" and posts it with the user's token. The
// line break after the content belongs to the delimiter, so the stored file is exactly the
// content, which the later body comparisons need.
support::HttpResponse Upload(unsigned short port, const std::string& token, const std::string& name,
                             const std::string& content) {
  const std::string body = "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                           "\"\r\nContent-Type: image/png\r\n\r\n" + content + "\r\n--" + kBoundary + "--\r\n";
  support::Headers headers = support::Bearer(token);
  headers.emplace_back("Content-Type", "multipart/form-data; boundary=" + kBoundary);
  return support::Request(port, "POST", "/upload/image", body, headers);
}

// "/uploads/<stored name>" from {"url":"..."}.
std::string UrlOf(const support::HttpResponse& res) {
  // For {"url":"/uploads/a.png"}, 24 characters long, it skips the 8 of the key and drops the
  // closing quote and brace, leaving the 14 of the path. An answer with another status or another
  // beginning gives "", which the caller takes as a failed upload.
  const std::string key = R"({"url":")";
  if (res.status != 200 || res.body.rfind(key, 0) != 0) return "";
  return res.body.substr(key.size(), res.body.size() - key.size() - 2);
}

TEST(SharedUploadsTest, SimultaneousUploadsOfOneNameKeepBothAndEitherServesThem) {
  const char* test_db = std::getenv("TEST_DB_NAME");
  // The process id in the path keeps two test runs on one machine out of each other's files.
  const fs::path root = fs::temp_directory_path() / ("shared_uploads_" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path shared = root / "shared";
  // Each program gets a working directory of its own, so a relative uploads path would lead the
  // two to different places. The shared directory is not created here.
  fs::create_directories(root / "one");
  fs::create_directories(root / "two");
  const std::string token = support::TokenFor(support::MakeUser("uploader@example.com"));  // starts the schema

  // An unset and an empty TEST_DB_NAME both fall back to events_test. Both programs get the same
  // database name and the same uploads directory.
  const std::vector<std::string> env{"DB_NAME=" + std::string(test_db && *test_db ? test_db : "events_test"),
                                     "UPLOADS_DIR=" + shared.string()};
  support::ServerProcess one(env, (root / "one").string());
  support::ServerProcess two(env, (root / "two").string());
  ASSERT_TRUE(one.WaitUntilServing()) << one.Output();
  ASSERT_TRUE(two.WaitUntilServing()) << two.Output();

  std::set<std::string> urls;
  constexpr int kRounds = 5;
  for (int round = 0; round < kRounds; ++round) {
    const std::string a = "from one, round " + std::to_string(round);
    const std::string b = "from two, round " + std::to_string(round);
    // The async policy runs each upload on a thread of its own, so the two requests can overlap;
    // the default policy might run them one after the other. The lambdas refer to a and b, which
    // live until both results are fetched.
    auto first = std::async(std::launch::async, [&] { return Upload(one.Port(), token, "same.png", a); });
    auto second = std::async(std::launch::async, [&] { return Upload(two.Port(), token, "same.png", b); });
    const std::string url_a = UrlOf(first.get());
    const std::string url_b = UrlOf(second.get());
    ASSERT_NE(url_a, "") << round;
    ASSERT_NE(url_b, "") << round;
    EXPECT_NE(url_a, url_b) << round;
    urls.insert(url_a);
    urls.insert(url_b);
    // Asks both programs for both files, so each also has to serve the one that the other stored.
    for (const support::ServerProcess* server : {&one, &two}) {
      EXPECT_EQ(support::Request(server->Port(), "GET", url_a).body, a) << round << " " << url_a;
      EXPECT_EQ(support::Request(server->Port(), "GET", url_b).body, b) << round << " " << url_b;
    }
  }
  // Five rounds of two uploads must give ten distinct URLs, so names may not repeat between rounds
  // either.
  EXPECT_EQ(urls.size(), 2u * kRounds);
  std::size_t stored = 0;
  // Adds one for each name with this ending. The count on disk shows that no upload replaced
  // another's file.
  for (const auto& entry : fs::directory_iterator(shared)) stored += entry.path().filename().string().ends_with("_same.png");
  EXPECT_EQ(stored, 2u * kRounds);
  EXPECT_FALSE(fs::exists(root / "one" / "uploads"));
  EXPECT_FALSE(fs::exists(root / "two" / "uploads"));
  fs::remove_all(root);
}

}  // namespace
