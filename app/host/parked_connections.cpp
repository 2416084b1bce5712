/*
 * Keeps parked connections in two lines, silent and begun, and a running total of the bytes the
 * begun heads hold. A connection moves from silent to begun with its first head bytes. remove
 * takes it out of either line and subtracts its count.
 */
#include "host/parked_connections.hpp"

#include <utility>

namespace inkwarden {

void ParkedConnections::parkSilent(Connection& connection, Clock::time_point connected) noexcept {
    silent_.push(connection, connected);
}

void ParkedConnections::parkBegun(Connection& connection) noexcept {
    silent_.remove(connection);
    begun_.push(connection, connection.accepted);
    // Swaps the connection's old count for what its reader holds now. For example, a total of 1000
    // in which this head counted 300 becomes 1200 once the head holds 500.
    held_ = held_ - connection.parkedHeadBytes + connection.reader.heldBytes();
    connection.parkedHeadBytes = connection.reader.heldBytes();
}

void ParkedConnections::remove(Connection& connection) noexcept {
    silent_.remove(connection);
    begun_.remove(connection);
    held_ -= std::exchange(connection.parkedHeadBytes, 0);
}

Connection* ParkedConnections::firstToGo() noexcept {
    // Begun heads go before silent ones.
    if (auto* begun = begun_.oldest()) return begun;
    return silent_.oldest();
}

Connection* ParkedConnections::due(Clock::time_point now) noexcept {
    auto* silent = silent_.oldest();
    if (silent && silent->listedAt + options_.silentGrace <= now) return silent;
    auto* begun = begun_.oldest();
    if (begun && begun->listedAt + options_.headTimeout <= now) return begun;
    return nullptr;
}

std::optional<ParkedConnections::Clock::time_point> ParkedConnections::nextDue() const noexcept {
    std::optional<Clock::time_point> next;
    if (const auto* silent = silent_.oldest()) next = silent->listedAt + options_.silentGrace;
    if (const auto* begun = begun_.oldest()) {
        const auto at = begun->listedAt + options_.headTimeout;
        // The earlier of the two lines' times is the next one due.
        if (!next || at < *next) next = at;
    }
    return next;
}

}  // namespace inkwarden
