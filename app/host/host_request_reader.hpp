#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/base/http_request.hpp"

namespace inkwarden {

/// Reads the one HTTP/1.1 request of a host connection from the bytes as they arrive. No I/O.
///
/// The header block ends at CR LF CR LF (a bare LF never ends it) and must be UTF-8; the request
/// line needs a method and a path; the body is as long as "Content-Length" says (0 when it is
/// missing or unreadable), and bytes beyond it stay in the body. More than `maxHeaderFields` lines
/// after the request line refuse the request, so a header block costs a bounded number of fields
/// whatever its line count. Anything else refuses the request, and the connection is closed
/// without an answer.
class HostRequestReader {
public:
    struct Limits {
        /// A buffer larger than this without the end of the header block is refused: no client
        /// sends such a head, and reading on to a larger limit kept the host's thread busy copying
        /// what floods of them sent, over and over, while requests with the token waited.
        std::size_t maxUnterminatedHeaderBytes = 65535;
        /// A declared body length above this is refused before any body byte is awaited.
        std::size_t maxBodyBytes = 4194304;
        /// A header block with more lines than this after the request line is refused.
        std::size_t maxHeaderFields = 100;
    };

    enum class Status { needMore, complete, refused };

    HostRequestReader();
    explicit HostRequestReader(Limits limits) : limits_(limits) {}

    /// Takes the next bytes received. After `complete` or `refused`, further bytes are ignored.
    Status feed(std::string_view bytes);

    Status status() const noexcept { return status_; }

    /// True once the header block has been read; the body length is known from then on.
    bool headerRead() const noexcept { return headerRead_; }
    std::size_t bodyLength() const noexcept { return bodyLength_ > 0 ? static_cast<std::size_t>(bodyLength_) : 0; }
    /// The bytes of the header block received so far, while it has not ended.
    std::size_t headReceived() const noexcept { return headerRead_ ? 0 : buffer_.size(); }
    /// The bytes of the body received so far, while it is still read.
    std::size_t bodyReceived() const noexcept { return headerRead_ && status_ == Status::needMore ? buffer_.size() : 0; }

    /// The request read so far: its method, path and headers once the header block has been read.
    const mcp::HTTPRequest& request() const noexcept { return request_; }

    /// The request, once complete; the reader keeps nothing of it.
    mcp::HTTPRequest take() { return std::move(request_); }

    /// The memory the reader holds now, allocated room included: what one connection costs.
    std::size_t heldBytes() const noexcept { return buffer_.capacity() + headerBytes_ + bodyCapacity_; }

    /// True once, when the header block asked for "100-continue" and the body is still to come:
    /// the client waits for the interim answer before it sends the body.
    bool takeContinueRequest() noexcept { return std::exchange(continueRequested_, false); }

private:
    Status readHeader(std::size_t end);
    Status checkBody();

    Limits limits_;
    Status status_ = Status::needMore;
    std::string buffer_;
    std::size_t searchedUpTo_ = 0;
    bool headerRead_ = false;
    long long bodyLength_ = 0;
    bool continueRequested_ = false;
    std::size_t headerBytes_ = 0;
    std::size_t bodyCapacity_ = 0;
    mcp::HTTPRequest request_;
};

}  // namespace inkwarden
