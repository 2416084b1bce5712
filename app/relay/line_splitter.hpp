#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "relay/request_id_scanner.hpp"

namespace inkwarden {

/// What the input gives: a line, or the id of a line too long to forward.
struct InputLine {
    std::string text;
    bool tooLong = false;
    std::optional<boost::json::value> id;

    bool operator==(const InputLine&) const = default;
};

/// Splits the relay's input into lines without their "\n" or "\r\n"; a last line without an
/// ending counts. Holds at most one line of the longest length forwarded: a longer one is only
/// scanned for its id as it passes. No I/O.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t maxLineBytes) : maxLine_(maxLineBytes) {}

    /// Takes more input; appends the lines it completes to `lines`.
    void feed(std::string_view bytes, std::vector<InputLine>& lines);

    /// At the end of input: the last line, when one was begun.
    std::optional<InputLine> finish();

private:
    void append(std::string_view piece);
    InputLine take();

    std::size_t maxLine_;
    std::string partial_;
    bool begun_ = false;
    /// Set once the line outgrew the limit.
    std::optional<RequestIdScanner> scanner_;
};

}  // namespace inkwarden
