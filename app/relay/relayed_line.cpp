/*
 * Reads a few facts from a line without ever failing on it. A line that does not parse, or is not
 * a JSON object, gives an empty RelayedLine. The member helpers return null or nothing for a
 * missing or wrongly typed member. `idKey` turns an id into its JSON text, so that a
 * cancellation's requestId matches the key of the request id it names.
 */
#include "relay/relayed_line.hpp"

#include <exception>

#include <boost/json/object.hpp>

#include "platform/json/parse.hpp"
#include "platform/json/write.hpp"
#include "platform/sent_text.hpp"

namespace inkwarden {
namespace {

std::optional<boost::json::object> objectOf(std::string_view text) {
    // Any parse exception simply means the line has no facts.
    try {
        auto value = platform::json::parse(text);
        if (auto* object = value.if_object()) return std::move(*object);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

const boost::json::object* memberObject(const boost::json::object& object, std::string_view key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : found->value().if_object();
}

std::optional<std::string> memberString(const boost::json::object& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || !found->value().is_string()) return std::nullopt;
    return std::string(found->value().get_string());
}

std::optional<std::string> clientNameIn(const boost::json::object& object) {
    // A missing or non-string method compares unequal to "initialize".
    if (memberString(object, "method") != "initialize") return std::nullopt;
    auto* params = memberObject(object, "params");
    auto* info = params ? memberObject(*params, "clientInfo") : nullptr;
    if (!info) return std::nullopt;
    auto name = memberString(*info, "title");
    // The title wins; the name is used only when no string title exists.
    if (!name) name = memberString(*info, "name");
    // Cut as the application cuts it: the header never carries more than it shows.
    return name ? SentText::clientName(*name) : std::nullopt;
}

std::optional<std::string> cancelledIn(const boost::json::object& object) {
    if (memberString(object, "method") != "notifications/cancelled") return std::nullopt;
    auto* params = memberObject(object, "params");
    if (!params) return std::nullopt;
    auto found = params->find("requestId");
    if (found == params->end()) return std::nullopt;
    // A requestId of 1 gives the key "1", and "1" gives "\"1\"", so only the request with that
    // exact id matches.
    return idKey(found->value());
}

}  // namespace

RelayedLine RelayedLine::read(std::string_view line) {
    RelayedLine facts;
    auto object = objectOf(line);
    if (!object) return facts;
    // Any id is kept, null included, so a null id still counts as present.
    if (auto found = object->find("id"); found != object->end()) facts.id = found->value();
    facts.method = memberString(*object, "method");
    facts.clientName = clientNameIn(*object);
    facts.cancels = cancelledIn(*object);
    return facts;
}

std::string idKey(const boost::json::value& id) {
    try {
        return platform::json::write(id);
    } catch (const std::exception&) {
        // A failed write gives an empty key.
        return {};
    }
}

}  // namespace inkwarden
