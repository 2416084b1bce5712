#pragma once

namespace inkwarden {

/// Hands the memory the allocator keeps free on this thread back to the system: mimalloc's when
/// the executable allocates through it, glibc's otherwise. Takes a moment: call it after bursts.
void releaseFreeMemory() noexcept;

/// Releases the free memory on a thread of its own, so nobody waits for it: mimalloc's
/// collection there also hands back what threads that have ended left behind, which is most of
/// what reading and drawing a heavy document held. For when heavy work is over, such as a
/// document closed; calls made while a release runs have it go round once more. Any thread.
void releaseFreeMemorySoon() noexcept;

/// Has mimalloc give a wholly free segment back to the system at once rather than half a second
/// later. Drawing a page of many parts frees and takes segments by the hundred MiB, one short-lived
/// thread after another, and with the delay the next draw's stacked on what the last one had freed.
/// Whole segments come free only after such bursts, so the host's steady work pays nothing for it.
/// Call once, at the start of a process that draws pages.
void returnFreedSegmentsAtOnce() noexcept;

}  // namespace inkwarden
