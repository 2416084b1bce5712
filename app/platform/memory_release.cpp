#include "platform/memory_release.hpp"

#include "platform/worker_thread.hpp"

#include <malloc.h>

#include <mimalloc.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <memory>

// Defined only when the executable links mimalloc.
#pragma weak mi_collect
#pragma weak mi_option_get
#pragma weak mi_option_set

namespace inkwarden {

void releaseFreeMemory() noexcept {
    if (!mi_collect) {
        malloc_trim(0);
        return;
    }
    // mimalloc keeps what a collection frees mapped unless told to reset it, and gives memory back
    // to the system only after a delay, checked when it next allocates. Done for every page, that
    // would tax each answer; so only this collection resets and decommits at once.
    struct Setting {
        mi_option_t option;
        long value;
        long kept = 0;
    };
    Setting settings[] = {{mi_option_page_reset, 1}, {mi_option_decommit_delay, 0}, {mi_option_segment_decommit_delay, 0}};
    for (auto& setting : settings) {
        setting.kept = mi_option_get(setting.option);
        mi_option_set(setting.option, setting.value);
    }
    mi_collect(true);
    for (const auto& setting : settings) mi_option_set(setting.option, setting.kept);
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
    if (mi_option_set) mi_option_set(mi_option_segment_decommit_delay, 0);
}

}  // namespace inkwarden
