#pragma once
// The metrics listener: GET /metrics in the Prometheus text exposition
// format on a port of its own (prometheus-cpp's exposer over civetweb, with
// one worker thread), apart from the API so that it is never exposed
// through the API's port or its proxy.
#include <cstdint>
#include <memory>
#include <string>

#include "metrics/registry.h"
#include "metrics/settings.h"

namespace prometheus {
class Exposer;
}

namespace metrics {

class Listener {
 public:
  // Listens where `settings` say and serves every metric of `registry`,
  // which must outlive the listener. Throws std::runtime_error when it
  // cannot listen there.
  Listener(const Registry& registry, const Settings& settings);
  ~Listener();  // stops listening; no scrape is in progress afterwards
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  std::unique_ptr<prometheus::Exposer> exposer_;
};

}  // namespace metrics
