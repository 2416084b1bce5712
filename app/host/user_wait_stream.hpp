#pragma once

#include <chrono>

#include "host/host_options.hpp"

namespace inkwarden {

/// `inner`, with a call that starts to wait for the user (CallAbandonment::userAsked) answered as
/// an event stream from that moment on, when the request's "Accept" takes one: a comment every
/// `keepAlive` (and progress, the seconds waited, when the client gave a progress token), then
/// the answer's body as the stream's one message. Every other answer is `inner`'s as it is.
HostHandler streamUserWaits(HostHandler inner, std::chrono::milliseconds keepAlive = std::chrono::seconds(15));

}  // namespace inkwarden
