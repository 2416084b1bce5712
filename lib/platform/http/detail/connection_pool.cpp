/*
 * Keeps idle connections in one vector, newest at the back, grouped by the origin string from
 * keyOf. take and put first close any connection idle for the full lifetime, so expiry is only
 * enforced when the pool is used.
 */
#include "platform/http/detail/connection_pool.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <cctype>

namespace platform::http::detail {

std::string ConnectionPool::keyOf(const boost::urls::url_view& url) {
    std::string key(url.scheme());
    key += "://";
    key += asciiLowercased(url.host_address());
    key += ':';
    if (url.has_port()) {
        key += url.port();
    } else {
        key += url.scheme() == "https" ? "443" : "80";
    }
    return key;
}

void ConnectionPool::dropExpired() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(idle_, [&](const auto& connection) {
        if (now - connection->idleSince < limits_.idleLifetime) return false;
        connection->close();
        return true;
    });
}

std::shared_ptr<Connection> ConnectionPool::take(const std::string& key) {
    dropExpired();
    // Scans from the back so the most recently returned connection is tried first; a match that
    // isn't quiet is closed and dropped, and the scan goes on.
    for (auto index = idle_.size(); index-- > 0;) {
        if (idle_[index]->key() != key) continue;
        auto connection = std::move(idle_[index]);
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(index));
        if (connection->isQuiet()) return connection;
        connection->close();
    }
    return nullptr;
}

void ConnectionPool::put(std::shared_ptr<Connection> connection) {
    dropExpired();
    connection->idleSince = std::chrono::steady_clock::now();
    const auto key = connection->key();
    idle_.push_back(std::move(connection));
    auto sameOrigin = [&key](const auto& idle) { return idle->key() == key; };
    if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), sameOrigin)) <= limits_.maxIdlePerOrigin)
        return;
    // The new connection sits at the back, so the first same-origin entry is the oldest; with a
    // cap of 6, the seventh put closes it.
    auto oldest = std::find_if(idle_.begin(), idle_.end(), sameOrigin);
    (*oldest)->close();
    idle_.erase(oldest);
}

void ConnectionPool::clear() {
    for (const auto& connection : idle_) connection->close();
    idle_.clear();
}

}  // namespace platform::http::detail
