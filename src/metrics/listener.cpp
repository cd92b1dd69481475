/*
 * Opens the HTTP exposer before handing it the registry's collectables; a failed start is rethrown
 * with the endpoint in its message.
 */
#include "metrics/listener.h"

#include <prometheus/exposer.h>

#include <stdexcept>

namespace metrics {

Listener::Listener(const Registry& registry, const Settings& settings) {
  try {
    exposer_ = std::make_unique<prometheus::Exposer>(settings.Endpoint(), 1);
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on " + settings.Endpoint() + ": " + e.what());
  }
  // The exposer holds these weakly, so the registry's shared pointers keep them alive.
  for (const auto& collectable : registry.Collectables()) exposer_->RegisterCollectable(collectable);
}

Listener::~Listener() = default;

}  // namespace metrics
