#include "platform/memory_release.hpp"

#include <mimalloc.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

// Defined only when the executable links mimalloc.
#pragma weak mi_option_get

namespace inkwarden {
namespace {

std::vector<long> releaseOptions() {
    return {mi_option_get(mi_option_page_reset), mi_option_get(mi_option_decommit_delay),
            mi_option_get(mi_option_segment_decommit_delay)};
}

void releaseOverAndOver(int times) {
    for (int i = 0; i < times; ++i) {
        void* volatile block = std::malloc(64);
        std::free(block);
        releaseFreeMemory();
    }
}

// Releases asked from several threads at once (request intake, page drawing, signing...) leave
// mimalloc's process-wide options as they were: left reset at once, they halve the host's pace.
TEST(MemoryReleaseTest, OverlappingReleasesLeaveTheAllocatorsOptionsAsTheyWere) {
    if (!mi_option_get) GTEST_SKIP() << "built without mimalloc";
    const auto before = releaseOptions();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) threads.emplace_back(releaseOverAndOver, 100);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(releaseOptions(), before);

    // Segments handed back at once from the start stay so, also when a release was under way.
    std::thread releasing(releaseOverAndOver, 100);
    returnFreedSegmentsAtOnce();
    releasing.join();
    EXPECT_EQ(releaseOptions(), (std::vector<long>{before[0], before[1], 0}));
}

}  // namespace
}  // namespace inkwarden
