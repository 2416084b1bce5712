#pragma once

// The host's exchange with what it is built on, wired as the application wires them, with the
// tests' stand-ins for the main thread and the scheduler.

#include "host/host_exchange.hpp"
#include "platform/folder_watch.hpp"
#include "signature/signature_store.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "state/settings_writes.hpp"
#include "support/test_main_thread.hpp"
#include "tools/tools.hpp"

namespace bench {

struct HostParts {
    /// Where the environment puts them, as the application's.
    inkwarden::FolderWatch watch;
    inkwarden::AppSettings settings{inkwarden::AppSettings::usersPlace(), watch};
    testing_support::TestMainThread mainThread;
    testing_support::ManualScheduler scheduler;
    inkwarden::HostStatus status;
    inkwarden::SignatureStore signatures{scheduler};
    inkwarden::Tools tools{mainThread, status, signatures, settings};
    inkwarden::SettingsWrites writes{mainThread, status, settings};
    inkwarden::HostExchange exchange{mainThread, status, writes, tools};
};

}  // namespace bench
