#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include <QMessageBox>

#include "platform/session_environment.hpp"

namespace inkwarden {

/// Why a start with effective user `euid` and `environment` must not go on: root started from a
/// user's session (under sudo, pkexec or doas, or with that user's session folder or X
/// authority), which would serve that user's AI clients with root's settings and take their
/// port. None for anyone else, root in a session of its own included.
std::optional<std::string> rootStartRefusal(uid_t euid, const Environment& environment);

/// The window that tells why Inkwarden does not start: `reason` in full, one OK button.
std::unique_ptr<QMessageBox> refusalWindow(const std::string& reason);

/// Says on standard error, in one line (startRefusalLine), why Inkwarden does not start.
void sayStartRefusal(const std::string& reason);

/// Tells why Inkwarden does not start, on standard error and, where a display can be used, in
/// `refusalWindow` until it is closed (or a termination signal arrives). Gives the exit status, 1.
int refuseStart(int argc, char** argv, const std::string& reason);

}  // namespace inkwarden
