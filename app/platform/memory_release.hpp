#pragma once

namespace inkwarden {

/// Hands the memory the allocator keeps free on this thread back to the system: mimalloc's when
/// the executable allocates through it, glibc's otherwise. Takes a moment: call it after bursts.
void releaseFreeMemory() noexcept;

}  // namespace inkwarden
