#pragma once

#include <QApplication>

#include <chrono>
#include <cstdlib>

#include "platform/worker_thread.hpp"

namespace testing_support {

/// The one QApplication that widget tests need, made on first use and kept for the whole run
/// (Qt cannot make a second one after the first is gone).
inline QApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "inkwarden_tests";
    static char* argv[] = {name, nullptr};
    static auto* application = [] {
        // Work a test left behind (its window closed) ends before Qt's libraries are torn down.
        std::atexit([] { inkwarden::waitForWorkToEnd(std::chrono::seconds(20)); });
        return new QApplication(argc, argv);
    }();
    return *application;
}

}  // namespace testing_support
