#pragma once
// Reading the metrics listener the way Prometheus does: GET /metrics over
// HTTP, the text exposition format parsed into its samples.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Sample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

class Scrape {
 public:
  // The samples of the text; a line that is not a comment or a sample fails
  // the test.
  explicit Scrape(const std::string& text);

  // The value of the one sample with that name whose labels include
  // `labels`; nothing when there is none (the test fails when there are
  // several).
  std::optional<double> Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const;
  // That value, 0 when there is no such sample yet (a counter not yet made).
  double Count(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    return Value(name, labels).value_or(0);
  }
  const std::vector<Sample>& samples() const { return samples_; }

 private:
  std::vector<Sample> samples_;
};

// Scrapes http://127.0.0.1:port/metrics; the test fails unless it answers
// 200 with the text format.
Scrape ScrapeMetrics(unsigned short port);

// The local addresses ("127.0.0.1:9100", "[::]:8080") of the TCP sockets
// this process listens on.
std::vector<std::string> ListeningAddresses();

}  // namespace support
