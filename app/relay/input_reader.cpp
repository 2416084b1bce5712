#include "relay/input_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace inkwarden {

std::optional<InputLine> InputReader::next() {
    // Lines are taken from the front by position: a read of many short lines costs no shifting.
    while (taken_ == ready_.size()) {
        ready_.clear();
        taken_ = 0;
        if (ended_) return std::nullopt;
        fill();
    }
    return std::move(ready_[taken_++]);
}

void InputReader::fill() {
    // The output is watched too: it reports an error or a hang-up once its reader has gone.
    std::array<pollfd, 2> watch{{{input_, POLLIN, 0}, {output_, 0, 0}}};
    while (::poll(watch.data(), watch.size(), -1) < 0 && errno == EINTR) {
    }
    if (watch[1].revents & (POLLERR | POLLHUP | POLLNVAL)) outputClosed_ = true;
    if (outputClosed_) {
        ended_ = true;
        return;
    }
    ssize_t got;
    do {
        got = ::read(input_, chunk_.data(), chunk_.size());
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        splitter_.feed(std::string_view(chunk_.data(), static_cast<std::size_t>(got)), ready_);
        return;
    }
    ended_ = true;
    if (auto last = splitter_.finish()) ready_.push_back(std::move(*last));
}

}  // namespace inkwarden
