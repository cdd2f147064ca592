#include "engine/core/heap.h"

#include <cstdlib>
#include <mutex>
#include <thread>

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

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnHeap = true;
#else
constexpr bool kOwnHeap = false;
#endif

// One byte written a page: the system maps the page then.
void touch(void* p, size_t bytes) {
    auto* c = static_cast<volatile char*>(p);
    for (size_t i = 0; i < bytes; i += 4096) c[i] = 0;
}

}  // namespace

bool warm(size_t bytes) {
    if (!kOwnHeap || !keepFreedMemory() || bytes == 0 || bytes >= kOwnMappingFrom) return false;
    void* p = std::malloc(bytes);
    if (!p) return false;
    touch(p, bytes);
    std::free(p);
    return true;
}

void warmInBackground(size_t bytes) {
    static std::once_flag once;
    std::call_once(once, [bytes] {
        if (!kOwnHeap || !keepFreedMemory() || bytes == 0 || bytes >= kOwnMappingFrom) return;
        // Taken here, so it is this thread's heap that grows; freed there once touched.
        void* p = std::malloc(bytes);
        if (!p) return;
        std::thread([p, bytes] {
            touch(p, bytes);
            std::free(p);
        }).detach();
    });
}

}  // namespace eng::heap
