#include "platform/memory_release.hpp"

#include "platform/worker_thread.hpp"

#include <malloc.h>

#include <mimalloc.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

// Defined only when the executable links mimalloc.
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace inkwarden {

namespace {

/// mimalloc's options are the process's: the first release in sets them, the last out puts back
/// what they were before the first, so releases that overlap (any thread may ask) never leave
/// them set. Only the bookkeeping is under the lock, never a collection.
struct ReleaseOptions {
    struct Setting {
        mi_option_t option;
        long value;
        long kept = 0;
    };
    std::mutex mutex;
    int releasing = 0;
    Setting settings[3] = {
        {mi_option_page_reset, 1}, {mi_option_decommit_delay, 0}, {mi_option_segment_decommit_delay, 0}};

    void enter() {
        std::lock_guard lock(mutex);
        if (releasing++ > 0) return;
        for (auto& setting : settings) {
            setting.kept = mi_option_get(setting.option);
            mi_option_set(setting.option, setting.value);
        }
    }
    void leave() {
        std::lock_guard lock(mutex);
        if (--releasing > 0) return;
        for (const auto& setting : settings) mi_option_set(setting.option, setting.kept);
    }
    /// Freed segments go back at once from now on, also once a release under way ends.
    void decommitSegmentsAtOnce() {
        std::lock_guard lock(mutex);
        if (releasing > 0) settings[2].kept = 0;  // already 0 until the last release puts it back
        else mi_option_set(mi_option_segment_decommit_delay, 0);
    }
};

ReleaseOptions& releaseOptions() {
    static ReleaseOptions options;
    return options;
}

}  // namespace

void releaseFreeMemory() noexcept {
    if (!mi_collect) {
        malloc_trim(0);
        return;
    }
    // mimalloc keeps what a collection frees mapped unless told to reset it, and gives memory back
    // to the system only after a delay, checked when it next allocates. Done for every page, that
    // would tax each answer; so only while releases run does it reset and decommit at once.
    auto& options = releaseOptions();
    options.enter();
    mi_collect(true);
    options.leave();
}

void releaseFreeMemorySoon() noexcept {
    // How many asked since the release under way began; the first starts it, and it goes round
    // again for those who asked meanwhile.
    static std::atomic<int> asked{0};
    if (asked.fetch_add(1) != 0) return;
    try {
        startOffThread(
            [] {
                // A thread that never allocated has no heap for mimalloc to collect with.
                void* volatile first = std::malloc(1);
                std::free(first);
                int served = 0;
                do {
                    served = asked.load();
                    releaseFreeMemory();
                } while (asked.fetch_sub(served) != served);
            },
            std::make_shared<std::atomic<bool>>(false), [](platform::detail::Outcome<void>, auto&&) {});
    } catch (const std::exception&) {
        // No thread to be had: the next heavy work releases what it can on its own.
        asked = 0;
    }
}

void returnFreedSegmentsAtOnce() noexcept {
    if (mi_option_set) releaseOptions().decommitSegmentsAtOnce();
}

}  // namespace inkwarden
