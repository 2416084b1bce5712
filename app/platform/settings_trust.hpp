#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/folder_watch.hpp"

namespace inkwarden {

/// Thrown when the settings cannot be trusted; says which file or folder and why.
class UntrustedSettings : public std::system_error {
public:
    UntrustedSettings(const std::filesystem::path& path, const std::string& why);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

/// Checks that only the user can have written the settings file `file`, as a careful shell
/// server checks its users' key files: the file itself (when it exists) must be a regular file,
/// no link, belong to the user and be writable by nobody else; every folder that holds it, from
/// its own up to the home folder `home` (or up to "/" for a file outside it), both as the path is
/// written and with its links resolved, must belong to the user or root and be writable by
/// nobody else, and every link on the written path must be the user's or root's. A folder that others may
/// write but whose sticky bit keeps them from renaming what is not theirs (/tmp) passes when root
/// owns it. Missing folders pass: they are made private when needed. What was found stands in
/// `watch` until a folder on the way changes. Throws UntrustedSettings.
void checkSettingsTrust(const std::filesystem::path& file, const std::filesystem::path& home, FolderWatch& watch);

/// Takes group and others' access from `file` (the token is in it) when it is a regular file of
/// the user. Never throws.
void keepSettingsPrivate(const std::filesystem::path& file) noexcept;

}  // namespace inkwarden
