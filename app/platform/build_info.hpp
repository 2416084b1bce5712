#pragma once

#include <string_view>

namespace inkwarden {

// The version and build number compiled in from CMake.
std::string_view bundleVersion() noexcept;
std::string_view bundleBuild() noexcept;
/// Where the executable is installed (PREFIX/bin/inkwarden).
std::string_view installedExecutablePath() noexcept;
/// Where the installed application lies relative to the installed command's folder
/// ("../libexec/inkwarden"), and the command relative to the application's folder.
std::string_view installedApplicationFromCommand() noexcept;
std::string_view installedCommandFromApplication() noexcept;

}  // namespace inkwarden
