#include "host/host_response_text.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cctype>

#include "mcp/base/progress_notification.hpp"
#include "platform/json/write.hpp"

namespace inkwarden {
namespace {

bool isContentLength(std::string_view name) { return platform::equalsIgnoringCase(name, "content-length"); }

}  // namespace

bool allowsEventStream(const mcp::HTTPRequest& request) {
    const auto accept = request.headerView("Accept");
    if (!accept) return false;
    std::string_view rest = *accept;
    while (!rest.empty()) {
        const auto end = std::min(rest.find(','), rest.size());
        auto range = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        while (!range.empty() && (range.front() == ' ' || range.front() == '\t')) range.remove_prefix(1);
        if (range.starts_with("text/event-stream")) return true;
    }
    return false;
}

std::string eventStreamHead(std::string_view launchID) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n";
    head += "X-Inkwarden-Launch: ";
    head += launchID;
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

std::string eventStreamKeepAlive(const std::optional<mcp::ProgressToken>& progressToken, double waited) {
    std::string text = ": waiting for the user\n\n";
    if (!progressToken) return text;
    boost::json::object notification{
        {"jsonrpc", "2.0"},
        {"method", mcp::ProgressNotification::name},
        {"params", mcp::ProgressNotification::Parameters{*progressToken, waited,
                                                          std::nullopt, "Waiting for the user"}
                       .toJSON()},
    };
    text += eventStreamMessage(platform::json::write(notification, {.sortedKeys = true, .escapeSlashes = false}));
    return text;
}

std::string eventStreamMessage(std::string_view body) {
    std::string event = "event: message\n";
    // A data line ends at a line break; the message's own breaks (outside its strings) start
    // another data line, which the reader joins back.
    while (!body.empty()) {
        const auto end = std::min(body.find('\n'), body.size());
        auto line = body.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        event += "data: ";
        event += line;
        event += '\n';
        body.remove_prefix(std::min(end + 1, body.size()));
    }
    event += '\n';
    return event;
}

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
        default: return status < 400 ? "OK" : "Error";
    }
}

std::string responseHead(const mcp::HTTPResponse& response, std::string_view launchID) {
    const auto bodySize = response.bodyData() ? response.bodyData()->size() : 0;
    std::string head;
    head.reserve(160);
    head += "HTTP/1.1 ";
    head += std::to_string(response.statusCode());
    head += ' ';
    head += reasonPhrase(response.statusCode());
    head += "\r\n";
    for (const auto& [name, value] : response.headers()) {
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
        head += std::to_string(bodySize);
    }
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

}  // namespace inkwarden
