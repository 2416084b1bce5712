#pragma once

#include <string_view>

namespace inkwarden {

// The version and build number compiled in from CMake.
std::string_view bundleVersion() noexcept;
std::string_view bundleBuild() noexcept;
/// Where the executable is installed (PREFIX/bin/inkwarden).
std::string_view installedExecutablePath() noexcept;

}  // namespace inkwarden
