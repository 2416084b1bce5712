#include "platform/memory_release.hpp"

#include <malloc.h>

// Defined only when the executable links mimalloc.
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace inkwarden {

void releaseFreeMemory() noexcept {
    if (mi_collect) mi_collect(true);
    else malloc_trim(0);
}

}  // namespace inkwarden
