#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "state/app_settings.hpp"

namespace testing_support {

/// The lock of `settings` taken through a descriptor of its own, as another program would hold it.
class HeldSettingsLock {
public:
    explicit HeldSettingsLock(const inkwarden::AppSettings& settings) {
        auto path = settings.file().path();
        std::filesystem::create_directories(path.parent_path());
        path += ".lock";
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    ~HeldSettingsLock() { release(); }
    HeldSettingsLock(const HeldSettingsLock&) = delete;
    HeldSettingsLock& operator=(const HeldSettingsLock&) = delete;

    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

}  // namespace testing_support
