/*
 * Builds the status line and header block that the host writes before each answer's body or stream
 * events. reasonPhrase turns a status code into its phrase. responseHead copies the response's own
 * headers and drops any Content-Length among them. It then adds the launch header, a length taken
 * from the body itself, and Connection: close, so a client finds the end of the body by its length
 * or, for a stream, by the close.
 */
#include "host/host_response_text.hpp"

#include <charconv>

#include "platform/text.hpp"

namespace inkwarden {
namespace {

bool isContentLength(std::string_view name) { return platform::equalsIgnoringCase(name, "content-length"); }

/// Appends `number` in decimal without a string of its own.
template <class Integer>
void appendNumber(std::string& text, Integer number) {
    // Any 64-bit integer takes at most 20 characters in decimal, sign included, so to_chars always
    // has room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    text.append(digits, end);
}

}  // namespace

std::string_view reasonPhrase(int status) noexcept {
    switch (status) {
        case 200: return "OK";
        case 202: return "Accepted";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 415: return "Unsupported Media Type";
        // Any other code gets a phrase by its class: 201 gives "OK" and 500 gives "Error".
        default: return status < 400 ? "OK" : "Error";
    }
}

std::string responseHead(const mcp::HTTPResponse& response, std::string_view launchID) {
    const auto bodySize = response.bodyData() ? response.bodyData()->size() : 0;
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    appendNumber(head, response.statusCode());
    head += ' ';
    head += reasonPhrase(response.statusCode());
    head += "\r\n";
    for (const auto& [name, value] : response.headers()) {
        // The length is written once, below, from the body itself, so a header the response set
        // could only repeat it or contradict it.
        if (isContentLength(name)) continue;
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "X-Inkwarden-Launch: ";
    head += launchID;
    // A stream has no length: the close ends it.
    if (response.kind() != mcp::HTTPResponse::Kind::stream) {
        head += "\r\nContent-Length: ";
        appendNumber(head, bodySize);
    }
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

}  // namespace inkwarden
