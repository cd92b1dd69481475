// Without METRICS_PORT the server has no metrics listener: the process
// listens on the API's port alone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scrape.h"
#include "support/test_app.h"

namespace {

TEST(MetricsOffTest, NothingListensButTheApi) {
  unsetenv("METRICS_PORT");
  const unsigned short port = support::Port();
  EXPECT_EQ(support::Get("/public/events").status, 200);
  EXPECT_EQ(support::ListeningAddresses(), std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
  EXPECT_EQ(support::App().Metrics(), nullptr);
}

}  // namespace
