#pragma once

#include <filesystem>

namespace inkwarden {

/// The inbox that AI clients copy documents into: "inbox" in the private runtime folder, mode
/// 0700, made whenever it is missing (a failure is ignored: the later read or write fails on its
/// own). With no safe private folder, the place it would be in. Needs no GUI library: the relay
/// names it in the tool catalog too.
std::filesystem::path inboxFolder();

}  // namespace inkwarden
