#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/basic_parser.hpp>
#include <boost/json/value.hpp>

#include "platform/json/sax_handler.hpp"

namespace inkwarden {

/// Finds the top-level "id" of a JSON object in text that is never held whole, fed in pieces: a
/// line too long to forward is answered with its id all the same. An id that is an array reads
/// as an empty array; text that stops being JSON keeps what was found before. No I/O.
class RequestIdScanner {
public:
    RequestIdScanner();

    void feed(std::string_view bytes);

    const std::optional<boost::json::value>& id() const noexcept { return parser_.handler().id; }

private:
    struct Handler : platform::json::SaxHandler {
        static constexpr std::size_t kMaxIdBytes = 65536;

        int depth = 0;
        bool inObject = false;  // the document is an object
        bool atId = false;      // the next value is the id's
        std::string key;
        std::string text;
        std::optional<boost::json::value> id;

        /// A value starts: at the top of an object right after the "id" key, it is the id.
        bool take(boost::json::value value) {
            if (atId && depth == 1) id = std::move(value);
            atId = false;
            return true;
        }
        bool opens(Error&) {
            if (depth == 0) inObject = false;
            atId = false;
            ++depth;
            return true;
        }
        bool on_object_begin(Error& error) {
            bool top = depth == 0;
            opens(error);
            if (top) inObject = true;
            return true;
        }
        bool on_object_end(std::size_t, Error&) { --depth; return true; }
        bool on_array_begin(Error& error) {
            // An array id is no id; an array document is a batch.
            if (atId && depth == 1) id = boost::json::array();
            return opens(error);
        }
        bool on_array_end(std::size_t, Error&) { --depth; return true; }
        bool on_key_part(View part, std::size_t, Error&) {
            if (depth == 1 && key.size() < 3) key.append(part.data(), std::min<std::size_t>(part.size(), 3));
            return true;
        }
        bool on_key(View part, std::size_t, Error& error) {
            on_key_part(part, 0, error);
            atId = depth == 1 && inObject && key == "id";
            key.clear();
            return true;
        }
        bool on_string_part(View part, std::size_t, Error&) {
            if (atId && depth == 1 && text.size() < kMaxIdBytes) text.append(part.data(), part.size());
            return true;
        }
        bool on_string(View part, std::size_t, Error& error) {
            on_string_part(part, 0, error);
            bool wasId = atId;
            take(boost::json::string(text));
            if (wasId) text.clear();
            return true;
        }
        bool on_int64(std::int64_t value, View, Error&) { return take(value); }
        bool on_uint64(std::uint64_t value, View, Error&) { return take(value); }
        bool on_double(double value, View, Error&) { return take(value); }
        bool on_bool(bool value, Error&) { return take(value); }
        bool on_null(Error&) { return take(nullptr); }
    };

    boost::json::basic_parser<Handler> parser_;
    bool stopped_ = false;
};

}  // namespace inkwarden
