/*
 * Finds which of the engines' further interfaces a transport implements by asking the object
 * itself, once per interface.
 */
#include "mcp/base/transport.hpp"

#include "mcp/base/http_context_providing.hpp"
#include "mcp/base/transports/detail/protocol_version_receiving.hpp"
#include "mcp/base/transports/detail/related_message_routing.hpp"
#include "mcp/base/transports/detail/response_routing.hpp"
#include "mcp/base/transports/detail/slow_answers.hpp"

namespace mcp {

TransportAbilities Transport::abilities() {
    // Each dynamic_cast gives null when the transport does not derive from that interface, so the
    // engines skip it.
    return {
        .httpContexts = dynamic_cast<HTTPContextProviding*>(this),
        .responses = dynamic_cast<ResponseRouting*>(this),
        .relatedMessages = dynamic_cast<RelatedMessageRouting*>(this),
        .slowAnswers = dynamic_cast<SlowAnswers*>(this),
        .protocolVersions = dynamic_cast<ProtocolVersionReceiving*>(this),
    };
}

}  // namespace mcp
