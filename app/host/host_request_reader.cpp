#include "host/host_request_reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include "platform/utf8.hpp"
#include "platform/text.hpp"

namespace inkwarden {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::size_t kFieldOverhead = 128;
constexpr std::size_t kSpareRoom = 65536;

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

/// An optional sign and digits only, within the 64-bit range; anything else reads as 0.
long long contentLength(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return negative ? -value : value;
}

}  // namespace

HostRequestReader::HostRequestReader() : HostRequestReader(Limits{}) {}

HostRequestReader::Status HostRequestReader::feed(std::string_view bytes) {
    if (status_ != Status::needMore) return status_;
    if (headerRead_) {
        // The body grows to its declared length and no further ahead: the room held is the room used.
        const auto needed = buffer_.size() + bytes.size();
        if (needed > buffer_.capacity()) buffer_.reserve(std::max(needed, std::min(2 * buffer_.capacity(), bodyLength())));
        buffer_.append(bytes);
        return status_ = checkBody();
    }
    buffer_.append(bytes);
    // Search only what is new, with room for a terminator split across reads.
    auto from = searchedUpTo_ >= kHeaderEnd.size() - 1 ? searchedUpTo_ - (kHeaderEnd.size() - 1) : 0;
    auto end = buffer_.find(kHeaderEnd, from);
    searchedUpTo_ = buffer_.size();
    if (end == std::string::npos) {
        if (buffer_.size() > limits_.maxUnterminatedHeaderBytes) return status_ = Status::refused;
        return status_;
    }
    return status_ = readHeader(end);
}

HostRequestReader::Status HostRequestReader::readHeader(std::size_t end) {
    std::string_view header(buffer_.data(), end);
    if (!platform::isValidUTF8(header)) return Status::refused;

    // Read in place, line by line: the request line's first two words, then each header line.
    const auto requestLineEnd = header.find("\r\n");
    const auto requestLine = header.substr(0, requestLineEnd);
    std::array<std::string_view, 2> words;
    std::size_t wordCount = 0;
    for (std::size_t start = 0; start < requestLine.size() && wordCount < words.size();) {
        auto space = requestLine.find(' ', start);
        if (space == std::string_view::npos) space = requestLine.size();
        if (space > start) words[wordCount++] = requestLine.substr(start, space - start);
        start = space + 1;
    }
    if (wordCount < words.size()) return Status::refused;

    // Count before storing: thousands of tiny lines would cost a map entry each.
    std::size_t lines = 0;
    for (auto at = header.find("\r\n"); at != std::string_view::npos; at = header.find("\r\n", at + 2))
        if (++lines > limits_.maxHeaderFields) return Status::refused;
    request_.method = std::string(words[0]);
    request_.path = std::string(words[1]);

    for (auto start = requestLineEnd; start != std::string_view::npos;) {
        start += 2;
        const auto next = header.find("\r\n", start);
        const auto line = header.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        start = next;
        auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        auto name = trimBlanks(line.substr(0, colon));
        auto value = trimBlanks(line.substr(colon + 1));
        // A map node and two strings, whatever their size.
        headerBytes_ += name.size() + value.size() + kFieldOverhead;
        request_.headers.insert_or_assign(std::string(name), std::string(value));
    }
    headerBytes_ += request_.method.size() + request_.path->size();
    if (auto length = request_.headerView("content-length")) bodyLength_ = contentLength(*length);
    if (bodyLength_ > static_cast<long long>(limits_.maxBodyBytes)) return Status::refused;

    // The body is what follows the header block, kept in the same storage unless a large header
    // block left far more room than the body needs.
    const auto rest = buffer_.size() - (end + kHeaderEnd.size());
    if (buffer_.capacity() > 2 * std::max(rest, bodyLength()) + kSpareRoom) {
        std::string body(buffer_, end + kHeaderEnd.size(), rest);
        buffer_.swap(body);
    } else {
        buffer_.erase(0, end + kHeaderEnd.size());
    }
    headerRead_ = true;
    auto status = checkBody();
    if (status == Status::needMore) {
        auto expect = request_.headerView("expect");
        continueRequested_ = expect && platform::equalsIgnoringCase(*expect, "100-continue");
    }
    return status;
}

HostRequestReader::Status HostRequestReader::checkBody() {
    if (bodyLength_ > 0 && buffer_.size() < static_cast<std::size_t>(bodyLength_)) return Status::needMore;
    bodyCapacity_ = buffer_.capacity();
    if (!buffer_.empty()) request_.body = std::move(buffer_);
    buffer_ = std::string();
    continueRequested_ = false;
    return Status::complete;
}

}  // namespace inkwarden
