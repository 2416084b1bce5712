#include "relay/reply_line.hpp"

#include <exception>

#include <boost/json/object.hpp>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"

namespace inkwarden {

std::string singleLine(std::string body) {
    if (body.find('\n') == std::string::npos) return body;
    try {
        platform::json::parse(body);
    } catch (const std::exception&) {
        return body;
    }
    // Valid JSON holds white space only between tokens and escapes every control character in
    // strings, so dropping the blanks outside strings joins the lines and changes nothing else.
    std::string out;
    out.reserve(body.size());
    bool inString = false;
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (!inString) {
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            if (c == '"') inString = true;
            out += c;
        } else if (c == '\\') {
            char escaped = body[++i];
            if (escaped != '/') out += c;
            out += escaped;
        } else {
            if (c == '"') inString = false;
            out += c;
        }
    }
    return out;
}

std::optional<std::string> negotiatedVersion(std::string_view body) {
    // Most replies are not parsed at all.
    if (body.find("\"protocolVersion\"") == std::string_view::npos) return std::nullopt;
    try {
        auto value = platform::json::parse(body);
        auto* object = value.if_object();
        auto* result = object && object->contains("result") ? object->at("result").if_object() : nullptr;
        auto* version = result && result->contains("protocolVersion") ? result->at("protocolVersion").if_string() : nullptr;
        if (version) return std::string(*version);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> errorReply(const boost::json::value& id, std::int64_t code, const std::string& message) {
    boost::json::object error;
    error["code"] = code;
    error["message"] = message;
    boost::json::object reply;
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    reply["error"] = std::move(error);
    try {
        return platform::json::write(reply);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace inkwarden
