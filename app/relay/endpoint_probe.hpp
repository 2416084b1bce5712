#pragma once

#include <chrono>

#include "relay/relay_endpoint.hpp"

namespace inkwarden {

/// A bare POST to `endpoint` (no body, no token), blocking: true when any HTTP answer begins
/// within `timeout`. Tells whether a started application listens yet.
bool probeEndpoint(const RelayEndpoint& endpoint, std::chrono::milliseconds timeout);

}  // namespace inkwarden
