#include "platform/memory_release.hpp"

#include <malloc.h>

#include <mimalloc.h>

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

void returnFreedSegmentsAtOnce() noexcept {
    if (mi_option_set) mi_option_set(mi_option_segment_decommit_delay, 0);
}

}  // namespace inkwarden
