#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace inkwarden {

/// The line the application writes on standard error when it refuses to start: "Inkwarden can't
/// start: " and the reason, on one line. Whoever started it finds it there by its beginning.
std::string startRefusalLine(std::string_view reason);

/// The reason of the last refusal line in `log` after its first `offset` bytes (the whole file
/// when it is shorter: it was moved aside meanwhile); none when there is none yet. Reads at most
/// the last 64 KiB, never through a link.
std::optional<std::string> startRefusalIn(const std::filesystem::path& log, std::uintmax_t offset);

}  // namespace inkwarden
