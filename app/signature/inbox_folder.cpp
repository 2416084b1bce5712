#include "signature/inbox_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/app_folders.hpp"
#include "platform/folder_watch.hpp"

namespace inkwarden {

std::filesystem::path inboxFolder(FolderWatch& watch) {
    // Named in every tool call. Which folder it is, and that it is there and private, holds while
    // nothing changes on the way to any of the places it could be.
    const auto key = FolderWatch::keyFor("inbox", {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"});
    if (auto known = watch.recall(key)) return *known;
    auto finding = watch.find();
    // The session folders that decide where it is, then the one it is in.
    if (const char* session = std::getenv("XDG_RUNTIME_DIR"); session && *session == '/') finding.dependsOn(session);
    finding.dependsOn(std::string(AppFolders::kUserRuntimeRoot) + "/" + std::to_string(::getuid()));
    const auto candidate = AppFolders::runtimeCandidate() / "inbox";
    finding.dependsOn(candidate.native());

    std::filesystem::path folder;
    try {
        folder = AppFolders::runtime() / "inbox";
    } catch (const std::system_error&) {
        // No safe private folder: name the inbox anyway; reads and writes there fail on their own.
        return candidate;
    }
    // Made whenever it is named, since clients are sent there: one deleted meanwhile is back
    // before a client copies into it. An existing one costs a refused mkdir; any other failure
    // shows in the later read or write.
    if ((::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && folder == candidate)
        watch.remember(key, finding, folder.native());
    return folder;
}

}  // namespace inkwarden
