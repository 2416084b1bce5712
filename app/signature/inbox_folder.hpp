#pragma once

#include <filesystem>

namespace inkwarden {

class FolderWatch;

/// The inbox that AI clients copy documents into: "inbox" in the private runtime folder, mode
/// 0700, made whenever it is missing (a failure is ignored: the later read or write fails on its
/// own). With no safe private folder, the place it would be in. Which folder it is stands in
/// `watch` while nothing on the way to it changes. Needs no GUI library.
std::filesystem::path inboxFolder(FolderWatch& watch);

}  // namespace inkwarden
