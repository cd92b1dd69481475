// A database that goes away and comes back: while it is down, requests get
// error answers at once; once it is back, the server serves again without a
// restart. The test runs a MariaDB server of its own so it can stop it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "config/database.h"
#include "models/migrate.h"
#include "routes/routes.h"
#include "support/http_client.h"
#include "web/server.h"

namespace {

const std::string kScript = std::string(PROJECT_SOURCE_DIR) + "/scripts/local-db.sh";

unsigned short FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

int Shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()); }

class DatabaseOutageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/outage-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    datadir_ = std::string(dir) + "/data";
    port_ = FreePort();
    ASSERT_EQ(Start(), 0);
    ASSERT_EQ(Shell(kScript + " sql " + datadir_ +
                    " \"CREATE DATABASE outage; CREATE USER 'app'@'127.0.0.1' IDENTIFIED BY 'app-pw'; "
                    "GRANT ALL ON outage.* TO 'app'@'127.0.0.1';\""),
              0);
  }
  void TearDown() override {
    Shell(kScript + " stop " + datadir_);
    Shell("rm -rf " + datadir_.substr(0, datadir_.rfind('/')));
  }
  int Start() { return Shell(kScript + " start " + datadir_ + " " + std::to_string(port_)); }
  int Stop() { return Shell(kScript + " stop " + datadir_); }

  std::string datadir_;
  unsigned short port_ = 0;
};

TEST_F(DatabaseOutageTest, ErrorAnswersWhileDownAndServingAgainWhenBack) {
  db::Settings settings{"127.0.0.1", port_, "app", "app-pw", "outage"};
  auto pool = db::Pool::Open(settings, 4);
  ASSERT_TRUE(pool.ok()) << pool.error().Text();
  config::DB = std::move(pool.value());
  {
    auto lease = config::DB->Acquire();
    ASSERT_TRUE(lease.ok());
    ASSERT_FALSE(models::AutoMigrate(**lease).has_value());
  }
  web::Engine engine;
  routes::SetupRoutes(engine);
  web::Server server(engine, 1, 4);
  unsigned short http = server.Listen("127.0.0.1", 0);
  server.Start();

  EXPECT_EQ(support::Request(http, "GET", "/public/events").body, "[]");

  ASSERT_EQ(Stop(), 0);
  for (int i = 0; i < 3; ++i) {
    auto res = support::Request(http, "GET", "/public/events");
    EXPECT_EQ(res.status, 500) << i;
    EXPECT_EQ(res.body, R"({"error":"Failed to fetch events"})") << i;
    EXPECT_EQ(support::Request(http, "GET", "/public/events/1").status, 404) << i;
  }

  ASSERT_EQ(Start(), 0);
  // Connections opened before the restart are found broken and replaced.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (int i = 0; i < 6; ++i) {
    auto res = support::Request(http, "GET", "/public/events");
    EXPECT_EQ(res.status, 200) << i;
    EXPECT_EQ(res.body, "[]") << i;
  }
  server.Stop();
}

}  // namespace
