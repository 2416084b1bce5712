/*
 * Runs an incremental JSON parser over pieces of one line; `true` tells it more may follow, so a
 * piece may end mid-token.
 */
#include "relay/request_id_scanner.hpp"

#include <boost/json/basic_parser_impl.hpp>

namespace inkwarden {
namespace {

boost::json::parse_options scannerOptions() {
    boost::json::parse_options options;
    options.max_depth = 512;
    return options;
}

}  // namespace

RequestIdScanner::RequestIdScanner() : parser_(scannerOptions()) {}

void RequestIdScanner::feed(std::string_view bytes) {
    if (stopped_) return;
    boost::system::error_code error;
    parser_.write_some(true, bytes.data(), bytes.size(), error);
    // After the first error nothing more is parsed, so the id found before stays.
    if (error) stopped_ = true;
}

}  // namespace inkwarden
