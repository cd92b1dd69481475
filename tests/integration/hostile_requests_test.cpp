// Requests crafted against the edge of the whole server, sent over raw
// sockets so that nothing tidies them on the way: header lines smuggled in
// through a redirect's target, and bodies larger than a route may take.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/answers.h"
#include "support/test_app.h"

namespace {

// The head of an answer, up to and including the line break of its last
// header line, and the body after it.
std::string HeadOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 2); }
std::string BodyOf(const std::string& answer) {
  std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(HostileRequestsTest, RedirectTargetsStayOneHeaderLine) {
  struct Case {
    std::string request_line;
    std::string status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"GET /public/events/a%0d%0aSet-Cookie:%20x=y/", "301", "/public/events/a%0D%0ASet-Cookie:%20x=y"},
      // Redirected before any token check.
      {"PUT /users/1%0d%0aSet-Cookie:%20a=b/role/", "307", "/users/1%0D%0ASet-Cookie:%20a=b/role"},
      {"GET /public/events/caf%c3%a9%00%20%25/?page=2", "301", "/public/events/caf%C3%A9%00%20%25?page=2"},
  };
  for (const Case& c : cases) {
    const std::string head =
        HeadOf(support::RawExchange(support::Port(), c.request_line + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    EXPECT_EQ(head.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nLocation: " + c.location + "\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos) << head;
    EXPECT_EQ(head.find('\0'), std::string::npos) << head;
  }
}

// The answer comes before any of the body is sent, on every route but the
// image upload, whether or not the route exists or needs a token.
TEST(HostileRequestsTest, BodiesOverOneMebibyteAreRefusedBeforeTheyAreSent) {
  const std::vector<std::string> request_lines = {"POST /auth/register", "PUT /events/1", "POST /no/such/route"};
  for (const std::string& line : request_lines) {
    const std::string answer = support::RawExchange(
        support::Port(), line + " HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:3000\r\nContent-Length: 1048577\r\n\r\n");
    const std::string head = HeadOf(answer);
    EXPECT_EQ(head.rfind("HTTP/1.1 413 ", 0), 0u) << line << "\n" << head;
    EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: http://localhost:3000\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nConnection: close\r\n"), std::string::npos) << head;
    EXPECT_EQ(BodyOf(answer), support::ErrorBody("Request body too large")) << line;
  }
}

}  // namespace
