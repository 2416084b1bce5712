#pragma once

#include <functional>
#include <optional>
#include <string>

#include "mcp/base/id.hpp"
#include "mcp/base/progress_token.hpp"

namespace mcp {

/// Implemented by a transport that can keep a client waiting for an answer that takes long (one a
/// person has to give, say), as the stateless HTTP server transport does by answering with an event
/// stream from then on.
class SlowAnswers {
public:
    virtual ~SlowAnswers() = default;

    /// The answer to the client's request `request` will take a while: keep the client waiting for
    /// it where the client allows, with the progress of the wait for `progressToken` when it is
    /// given, described by `waitingFor`. `cancel` ends the request's handling; it is called when
    /// the client goes before the answer. Nothing changes for a request already answered or
    /// unknown, or where the client cannot be kept waiting. Runs on the transport's thread and
    /// never suspends.
    virtual void answerSlowly(const ID& request, std::optional<ProgressToken> progressToken,
                              std::optional<std::string> waitingFor, std::function<void()> cancel) = 0;
};

}  // namespace mcp
