#pragma once

namespace inkwarden {

/// Raises this process's soft limit of open descriptors to its hard limit, as servers do: a
/// desktop session gives a program 1,024, fewer than a burst of AI clients on the host takes. The
/// processes it starts inherit the raised limit. Leaves the limit as it was when it cannot.
void raiseDescriptorLimit() noexcept;

}  // namespace inkwarden
