/*
 * Keeps header fields in a vector in insertion order; every lookup is a linear scan through find,
 * matching names without regard to ASCII case. add and set both reuse the first matching field, so
 * a repeated name stays one entry.
 */
#include "platform/http/headers.hpp"
#include "platform/text.hpp"

#include <algorithm>

namespace platform::http {

Headers::Headers(std::initializer_list<Field> fields) {
    for (const auto& [name, value] : fields) add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
    // Example: add("Accept", "a") then add("accept", "b") leaves one field named Accept with value
    // "a, b".
    if (auto* field = find(name)) {
        field->second.append(", ").append(value);
    } else {
        fields_.emplace_back(std::string(name), std::string(value));
    }
}

void Headers::set(std::string_view name, std::string_view value) {
    if (auto* field = find(name)) {
        field->second.assign(value);
    } else {
        fields_.emplace_back(std::string(name), std::string(value));
    }
}

void Headers::remove(std::string_view name) {
    // Matches without regard to case, so remove("content-type") drops a field stored as
    // Content-Type.
    std::erase_if(fields_, [name](const Field& field) { return equalsIgnoringCase(field.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
    if (const auto* field = find(name)) return field->second;
    return std::nullopt;
}

const Headers::Field* Headers::find(std::string_view name) const {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [name](const Field& field) { return equalsIgnoringCase(field.first, name); });
    return it == fields_.end() ? nullptr : &*it;
}

Headers::Field* Headers::find(std::string_view name) {
    // Reuses the const scan; casting away const is sound because this overload is only called on a
    // non-const object.
    return const_cast<Field*>(std::as_const(*this).find(name));
}

}  // namespace platform::http
