#include "engine/core/heap.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace eng::heap {

bool keepFreedMemory() {
    static bool done = false;
    static std::once_flag once;
    std::call_once(once, [] {
#if defined(__GLIBC__)
        // Fixed thresholds also turn off the library's own adjusting of them, which starts
        // from 128 KiB and only learns a size after the first buffer of it has gone back.
        done = mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingFrom)) == 1 &&
               mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptAtTop)) == 1;
#endif
    });
    return done;
}

}  // namespace eng::heap
