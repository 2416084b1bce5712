#pragma once

namespace inkwarden {

/// Hands the memory the allocator keeps free on this thread back to the system: mimalloc's when
/// the executable allocates through it, glibc's otherwise. Takes a moment: call it after bursts.
void releaseFreeMemory() noexcept;

/// Has mimalloc give a wholly free segment back to the system at once rather than half a second
/// later. Drawing a page of many parts frees and takes segments by the hundred MiB, one short-lived
/// thread after another, and with the delay the next draw's stacked on what the last one had freed.
/// Whole segments come free only after such bursts, so the host's steady work pays nothing for it.
/// Call once, at the start of a process that draws pages.
void returnFreedSegmentsAtOnce() noexcept;

}  // namespace inkwarden
