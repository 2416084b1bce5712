#include "relay/reply_line.hpp"

#include <exception>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/object.hpp>

#include "platform/json/parse.hpp"
#include "platform/json/sax_handler.hpp"
#include "platform/json/write.hpp"

namespace inkwarden {
namespace {

/// Error answers are small; a larger body is passed on as it is rather than parsed whole.
constexpr std::size_t kMaxRewrittenBytes = 1 << 20;

/// Notes whether a JSON text opens with an object or an array; builds nothing.
struct TopLevelHandler : platform::json::SaxHandler {
    bool started = false;
    bool container = false;

    bool value(bool isContainer) {
        if (!started) container = isContainer;
        started = true;
        return true;
    }
    bool on_object_begin(Error&) { return value(true); }
    bool on_array_begin(Error&) { return value(true); }
    bool on_string_part(View, std::size_t, Error&) { return value(false); }
    bool on_string(View, std::size_t, Error&) { return value(false); }
    bool on_number_part(View, Error&) { return value(false); }
    bool on_int64(std::int64_t, View, Error&) { return value(false); }
    bool on_uint64(std::uint64_t, View, Error&) { return value(false); }
    bool on_double(double, View, Error&) { return value(false); }
    bool on_bool(bool, Error&) { return value(false); }
    bool on_null(Error&) { return value(false); }
};

boost::json::parse_options strictOptions() {
    boost::json::parse_options options;
    options.max_depth = 512;
    return options;
}

/// Whether `version` has the form of a protocol version, a date as YYYY-MM-DD. It goes into the
/// head of every later request, where a line break would add header lines of the peer's choosing.
bool hasVersionForm(std::string_view version) {
    constexpr std::string_view kForm = "dddd-dd-dd";
    if (version.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = version[i] >= '0' && version[i] <= '9';
        if (kForm[i] == 'd' ? !digit : version[i] != kForm[i]) return false;
    }
    return true;
}

}  // namespace

bool isJsonMessage(std::string_view body) {
    boost::json::basic_parser<TopLevelHandler> parser(strictOptions());
    boost::system::error_code error;
    const auto used = parser.write_some(false, body.data(), body.size(), error);
    return !error && used == body.size() && parser.done() && parser.handler().container;
}

bool isResponse(std::string_view body) {
    try {
        auto value = platform::json::parse(body);
        const auto* object = value.if_object();
        return object && object->contains("id") && !object->contains("method");
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> withRequestId(std::string_view body, const boost::json::value& id) {
    if (body.size() > kMaxRewrittenBytes || body.find("null") == std::string_view::npos) return std::nullopt;
    try {
        auto value = platform::json::parse(body);
        auto* object = value.if_object();
        if (!object || !object->contains("error")) return std::nullopt;
        auto found = object->find("id");
        if (found == object->end() || !found->value().is_null()) return std::nullopt;
        found->value() = id;
        return platform::json::write(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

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
        if (version && hasVersionForm(*version)) return std::string(*version);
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
